#pragma once

#include <QString>

// Starts the program when the user logs on. No state of its own: the entry lives where the
// platform keeps per-user logon programs (on Linux an XDG autostart entry named after the
// executable's base name).
class AutoStart
{
public:
    AutoStart() = delete;

    // True when the entry exists and holds exactly this executable's entry value.
    static bool isEnabled();
    // Writes or removes the entry; returns whether autostart is on afterwards.
    static bool setEnabled(bool enable);

    // The entry's value for an executable: its native path in double quotes, in the form the
    // platform's entry format stores it.
    static QString entryValue(const QString &executablePath);

private:
    // Platform edge.
    static bool readValue(QString *value); // false when there is no entry
    static void writeValue(const QString &value);
    static void removeValue();
};

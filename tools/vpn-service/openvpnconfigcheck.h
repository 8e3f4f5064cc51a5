#pragma once

#include <QByteArray>
#include <QString>

// Reads an OpenVPN configuration the way OpenVPN does (one directive per line, '#' and ';'
// comments, inline <tag> blocks) and refuses it when a directive could run code, load code,
// write files or read files by path as root, or include another file. Directive names must be
// plain lower-case words; lines OpenVPN would split (longer than its 255-byte line buffer) and
// NUL bytes are refused, so OpenVPN cannot see a directive that this check did not see.
class OpenVpnConfigCheck
{
public:
    // Largest configuration read.
    static constexpr qint64 maximumSize = 1024 * 1024;

    // Empty when the configuration may run; otherwise the reason.
    static QString check(const QByteArray &config);

private:
    static QString checkDirective(const QByteArray &name, const QList<QByteArray> &arguments);
};

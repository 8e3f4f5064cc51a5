#pragma once

#include <QString>

#include <functional>

class QCommandLineParser;

// The debug option and the standard help and version options of the client.
void configureCommandLine(QCommandLineParser &parser);

// "Couldn't detect any system tray on this system." box, modal until dismissed.
void showNoSystemTrayMessage(const QString &title);

// What "Show logs" does; set once the logger exists.
void setShowLogsAction(std::function<void()> action);

// Critical start-up dialog: Close ends it, Show logs opens the log folder and keeps it open.
void showCriticalErrorDialog(const QString &title);

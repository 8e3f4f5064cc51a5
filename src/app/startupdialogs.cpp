/*
 * Small start-up pieces of the client that need no application state: the command-line options,
 * two modal message boxes and a stored callback that the critical-error box's "Show logs" button
 * runs. The callback sits in a file-level variable, so setShowLogsAction must have been called
 * before that button can do anything.
 */
#include "app/startupdialogs.h"

#include <QAbstractButton>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QPushButton>

#include <functional>

namespace {
// Empty until setShowLogsAction is called; while empty, a click on "Show logs" does nothing.
std::function<void()> g_showLogs;
}

void configureCommandLine(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QString());
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption({QStringLiteral("d"), QStringLiteral("debug")},
                                        QCoreApplication::translate("main", "Debug mode.")));
}

void showNoSystemTrayMessage(const QString &title)
{
    const QString text = QCoreApplication::translate("Application",
                                                     "Couldn't detect any system tray on this system.");
    // Also on standard error: the log file does not exist yet at this point.
    qCritical().noquote() << text;
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.exec();
}

void setShowLogsAction(std::function<void()> action)
{
    g_showLogs = std::move(action);
}

void showCriticalErrorDialog(const QString &title)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(title);
    box.setText(QCoreApplication::translate(
        "QObject", "Critical error, exiting (Click 'Show logs' for details)."));
    box.addButton(QCoreApplication::translate("QObject", "Close"), QMessageBox::AcceptRole);
    QPushButton *showLogs = box.addButton(QCoreApplication::translate("QObject", "Show logs"),
                                          QMessageBox::ActionRole);
    // Detached from the box's own handling, so that a click does not close it.
    showLogs->disconnect();
    QObject::connect(showLogs, &QAbstractButton::clicked, showLogs, []() {
        // Read at click time rather than when the box is built, so an action set while the box is
        // open still takes effect.
        if (g_showLogs)
            g_showLogs();
    });
    box.exec();
}

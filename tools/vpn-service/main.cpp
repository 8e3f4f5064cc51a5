// vpn-service: runs the VPN engines and system tools of its application folder as root for the
// client, on a WebSocket at 127.0.0.1. See README.md for what it accepts and refuses.

#include "buildconfig.h"
#include "servicelog.h"
#include "signalwatcher.h"
#include "vpnservice.h"

#include <QDebug>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // The application object comes first: the parser needs it and applicationDirPath reads the
    // executable's folder through it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vpn-service"));
    QCoreApplication::setApplicationVersion(QLatin1String(BuildConfig::version));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Privileged companion service of the VPN client."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 to listen on (default %1).")
                                            .arg(VpnService::defaultPort),
                                        QStringLiteral("N"), QString::number(VpnService::defaultPort));
    const QCommandLineOption logOption(QStringLiteral("log-file"), QStringLiteral("Log file to append to."),
                                       QStringLiteral("PATH"),
                                       QStringLiteral("/var/log/%1-vpn-service.log")
                                           .arg(QLatin1String(BuildConfig::brandKey)));
    const QCommandLineOption foregroundOption(QStringLiteral("foreground"),
                                              QStringLiteral("Also log to standard error."));
    parser.addOption(portOption);
    parser.addOption(logOption);
    parser.addOption(foregroundOption);
    // An unknown option, --help or --version ends the program here, before the root check, so they
    // work for any user.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // A value that is not a number, 0 and anything above 65535 are refused; quint16(port) below
    // relies on this bound.
    if (!portOk || port == 0 || port > 65535) {
        std::fprintf(stderr, "vpn-service: invalid port\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "vpn-service: must run as root\n");
        return 1;
    }
    QString error;
    // The log is installed before the service is built, so its messages from construction on reach
    // the file.
    if (!ServiceLog::install(parser.value(logOption), parser.isSet(foregroundOption), &error)) {
        std::fprintf(stderr, "vpn-service: cannot open the log file '%s': %s\n",
                     qPrintable(parser.value(logOption)), qPrintable(error));
        return 1;
    }

    // This scope ends the watcher and then the service before the log is uninstalled, so their
    // closing messages still reach the log.
    int result = 0;
    {
        // The application folder comes from the kernel's record of this executable
        // (/proc/self/exe), never from the command line or the client.
        VpnService service(QCoreApplication::applicationDirPath(), quint16(port));
        SignalWatcher watcher;
        // The lambda holds service by reference; the watcher, declared after it, is destroyed
        // first, which ends the connection before service goes.
        QObject::connect(&watcher, &SignalWatcher::signalReceived, &app, [&service](int signal) {
            qInfo().noquote() << QStringLiteral("VpnService: Signal %1 received").arg(signal);
            service.shutdown();
            QCoreApplication::quit();
        });
        // If signals cannot be watched or the port cannot be taken, the event loop is never
        // entered and the exit code is 1.
        if (!watcher.isValid() || !service.listen())
            result = 1;
        else
            result = QCoreApplication::exec();
        qInfo().noquote() << QStringLiteral("VpnService: Stopped");
    }
    ServiceLog::uninstall();
    return result;
}

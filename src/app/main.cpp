/*
 * Prepares the process environment, admits one running instance, runs the Application and ends
 * through its destructor. Scaling attributes and variables must be set before QApplication is
 * constructed, because Qt reads them there. A second instance only messages the first and exits
 * with 0. A missing tray exits with 1, a failed start check with -1.
 */
#include "app/application.h"
#include "app/debugmode.h"
#include "app/quitsignals.h"
#include "app/scalefactor.h"
#include "app/singleinstance.h"
#include "app/startupdialogs.h"
#include "app/update.h"
#include "settings/settings.h"
#include "utils/logger.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSystemTrayIcon>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    setupScaleFactor(Application::windowHeight());
    qputenv("QML_DISABLE_DISK_CACHE", "1");

    QApplication app(argc, argv);
    const QString title = Settings::titleName();

    // The desktop session ends programs with SIGTERM: leave through the quit sequence.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, &QCoreApplication::quit);

    SingleInstance instance(title);
    if (instance.isRunning()) {
        // The empty message waits up to 5000 ms for delivery; the first instance raises its
        // window.
        instance.sendMessage(QString(), 5000);
        return 0;
    }

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showNoSystemTrayMessage(title);
        return 1;
    }

    // The window can hide to the tray without ending the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(title);
    QApplication::setApplicationVersion(Update::applicationVersion());

    QCommandLineParser parser;
    configureCommandLine(parser);
    parser.process(app);
    setDebugMode(parser.isSet(QStringLiteral("debug")));

    auto controller = std::make_unique<Application>();
    setShowLogsAction([]() { Logger::instance()->openLogFolder(); });
    int exitCode = -1;
    if (controller->verifyStartup()) {
        // A second instance can raise the window only once the start check has passed.
        QObject::connect(&instance, &SingleInstance::messageReceived, controller.get(),
                         &Application::messageReceived);
        exitCode = QApplication::exec();
    } else {
        showCriticalErrorDialog(title);
    }
    // The quit sequence runs here, while the QApplication, the instance guard and the signal
    // handler still exist.
    controller.reset();
    return exitCode;
}

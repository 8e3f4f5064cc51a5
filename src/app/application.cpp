/*
 * Builds, runs and tears down the program around one QQmlApplicationEngine. The constructor
 * creates the objects in numbered steps, loads main.qml hidden, finds tunnel adapters, checks the
 * companion service and shows the window. Later checks depend on earlier steps: verifyStartup()
 * reports what the constructor left undone. The destructor runs the quit sequence while the
 * service channel still exists. C++ reaches QML only through invokeQmlMethod(), which calls a
 * function of the root window by name.
 */
#include "app/application.h"

#include "app/update.h"
#include "buildconfig.h"
#include "service/servicecontroller.h"
#include "settings/settings.h"
#include "utils/logger.h"
#include "utils/utils.h"
#include "vpn/wireguardsupport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QQmlContext>
#include <QSslSocket>
#include <QWindow>
#include <QtQml>

// The construction steps are numbered in their fixed order; objects that later subsystems
// add go in at their own step.
Application::Application()
    : QObject(nullptr)
{
    // 1. Fields, the adapter discovery, the engine and the translator.
    setObjectName(QStringLiteral("Application"));
    // The engine has no parent; the destructor deletes it last, after the translator.
    m_engine = new QQmlApplicationEngine();
    m_translator = new QTranslator(this);

    // 2. This run's log file; nothing before this point reaches it.
    Logger::instance();

    // 3. Start banner.
    const QString version = Update::applicationVersion();
    // An empty version leaves out the banner line; the platform lines below are logged in every
    // case.
    if (!version.isEmpty()) {
        logInfo(QStringLiteral("%1 version '%2', date: '%3', revision: '%4'")
                    .arg(Settings::titleName(), version, QString::fromLatin1(BuildConfig::buildDate),
                         QString::fromLatin1(BuildConfig::revision)));
    }
    logInfo(QStringLiteral("Started on %1, %2").arg(Utils::osName(), Utils::cpuArchitecture()));
    logInfo(QStringLiteral("OpenSSL for Qt: %1").arg(QSslSocket::sslLibraryBuildVersionString()));
    logInfo(QStringLiteral("WireGuard driver %1")
                .arg(wireGuardDriverInstalled() ? QStringLiteral("installed")
                                                : QStringLiteral("not installed")));

    // 4. Translation of the stored language, before any translated text is produced.
    connect(Settings::instance(), &Settings::languageChanged, this,
            &Application::onLanguageChanged);
    // The connection above only covers later changes, so the stored language is applied here once
    // by hand.
    onLanguageChanged(Settings::instance()->language());

    // 5. The channel to the companion service.
    m_serviceController = new ServiceController(!themeEditorMode(), this);
    // The first status goes to onInitialConnectionStatusChanged(), which acts only once.
    connect(m_serviceController, &ServiceController::initialConnectionStatusChanged, this,
            &Application::onInitialConnectionStatusChanged);

    // 6. QML types.
    registerQmlTypes();

    // 7. Update check.
    m_update = new Update(this);

    // 12. Context objects of the theme editor.
    QQmlContext *context = m_engine->rootContext();
    // The same Settings object is published under two names, here and in step 17.
    context->setContextProperty(QStringLiteral("themeSettings"), Settings::instance());

    // 17. Context objects of the front end.
    context->setContextProperty(QStringLiteral("settings"), Settings::instance());
    context->setContextProperty(QStringLiteral("logger"), Logger::instance());
    context->setContextProperty(QStringLiteral("qmlApp"), this);

    // 18. Organisation.
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("Quorvane"));

    // 19. The main document; the window is created hidden.
    m_engine->load(QUrl(qmlUrl(QStringLiteral("main.qml"))));

    // 20. Tunnel adapters; without one the start check reports the failure.
    m_networkInterfaces.refresh(true);
    // Without adapters the service check and the window are skipped. verifyStartup() then reports
    // "Cannot find usable network interfaces!" and the program does not enter its event loop.
    if (m_networkInterfaces.isEmpty())
        return;

    // 21. The adapters found carry the MTU setting.
    m_networkInterfaces.logInterfaces();
    Settings::instance()->setTunnelAdapters(m_networkInterfaces.interfaces());

    // 22. The companion service must run for any connection.
    const bool serviceRunning =
        Utils::isProcessRunning(Utils::executableName(QStringLiteral("vpn-service")));
    // The theme editor skips only the log line; a missing service still triggers step 23.
    if (!themeEditorMode()) {
        const QString line = QStringLiteral("vpn-service is running: %1")
                                 .arg(Utils::boolText(serviceRunning));
        if (serviceRunning)
            logInfo(line);
        else
            qCritical().noquote() << objectName() + QStringLiteral(": ") + line;
    }

    // 23. Without it the channel stops trying and the front end is told at once.
    if (!serviceRunning) {
        m_serviceController->forceQuit();
        m_criticalServiceError = true;
        // The handler is called directly, so the front end does not wait for the channel's signal;
        // its latch then ignores that signal.
        onInitialConnectionStatusChanged();
    }

    // 24. The window as the settings ask: normal, minimised, or tray only.
    showMainWindow();
}

// Children such as the service channel are deleted only after this body, so they can still be used
// here.
Application::~Application()
{
    // Quit sequence.
    logInfo(QStringLiteral("Request to quit"));

    // A check still running must not report into a closing program.
    if (m_update) {
        // Disconnecting first keeps a check that is still running from delivering into slots while
        // the object is deleted.
        m_update->disconnect();
        delete m_update;
        m_update = nullptr;
    }

    // Unsaved front-end data is saved only when the window was created.
    if (mainWindow())
        invokeQmlMethod("saveUnsavedData");

    m_serviceController->sendInitConnection();

    logInfo(QStringLiteral("Stopped"));

    // A deleted QTranslator removes itself from the application, so no stale translator stays
    // installed.
    delete m_translator;
    m_translator = nullptr;
    delete m_engine;
    m_engine = nullptr;
}

bool Application::themeEditorMode()
{
    // Theme editor mode is on exactly when the title name equals this literal.
    return Settings::titleName() == QLatin1String("Zezedirora");
}

QString Application::applicationDirPath() const
{
    return QCoreApplication::applicationDirPath();
}

bool Application::runningOnLinux() const
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

bool Application::runningOnWindows() const
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

bool Application::desktopSessionUbuntu() const
{
    // The match is exact and case-sensitive; an unset variable gives an empty text and false.
    return qEnvironmentVariable("DESKTOP_SESSION") == QLatin1String("ubuntu");
}

bool Application::wireGuardIsSupported() const
{
    return Settings::wireGuardSupported();
}

// The checks run in this order and stop at the first failure, which is logged through qCritical.
bool Application::verifyStartup()
{
    if (m_engine->rootObjects().isEmpty()) {
        reportCriticalError(QStringLiteral("Cannot initialize QML engine!"));
        return false;
    }
    if (m_networkInterfaces.isEmpty()) {
        reportCriticalError(QStringLiteral("Cannot find usable network interfaces!"));
        return false;
    }
    Settings *settings = Settings::instance();
    if (!settings->isWritable()) {
        reportCriticalError(
            QStringLiteral("Settings are not writeable! Check '%1'").arg(settings->fileName()));
        return false;
    }
    return true;
}

void Application::onInitialConnectionStatusChanged()
{
    // This latch makes every call after the first do nothing, whether it comes from the channel's
    // signal or from step 23.
    if (m_initialStatusHandled)
        return;
    // The latch is set even when nothing is reported, so a later call cannot report either.
    if (m_criticalServiceError && !themeEditorMode())
        invokeQmlMethod("setCriticalServiceError");
    m_initialStatusHandled = true;
}

void Application::onLanguageChanged(const QString &language)
{
    // Removing the old translator first means that an empty language, "en" or a failed load all
    // fall back to the source texts.
    QCoreApplication::removeTranslator(m_translator);
    if (!language.isEmpty() && language != QLatin1String("en")) {
        // The file is looked up as "quorvane_<language>" in the resource directory
        // ":/src/translations".
        if (m_translator->load(QStringLiteral("quorvane_%1").arg(language),
                               QStringLiteral(":/src/translations"))) {
            QCoreApplication::installTranslator(m_translator);
        } else {
            qWarning().noquote() << objectName() + QStringLiteral(": ")
                                        + QStringLiteral("Can't install translator for language: '%1'")
                                              .arg(language);
        }
    }
    // The engine is retranslated in every case so that bound texts switch, including the fallback
    // to the source texts.
    m_engine->retranslate();
}

void Application::showMainWindow()
{
    QWindow *window = mainWindow();
    if (!window)
        return;
    // 2 shows the window minimised, 1 leaves it hidden (tray only), and any other value shows it
    // normally; for example, 0 shows it.
    const int startMinimized = Settings::instance()->startMinimized();
    if (startMinimized == 2)
        window->showMinimized();
    else if (startMinimized != 1)
        window->show();
}

void Application::messageReceived(const QString &message)
{
    // The text is ignored: any message from a second instance raises the window.
    Q_UNUSED(message)
    logInfo(QStringLiteral("Message to show app on top"));
    onTriggeredClicked();
}

void Application::onTriggeredClicked()
{
    invokeQmlMethod("raiseMainWindow");
}

void Application::registerQmlTypes()
{
    const QUrl fontFactory(qmlUrl(QStringLiteral("AFontFactory.qml")));
    // The singleton needs an absolute URL; with a relative one FontFactory stays unregistered and
    // only a warning is logged.
    if (fontFactory.isRelative()) {
        qWarning().noquote() << objectName() + QStringLiteral(": ")
                                    + QStringLiteral("qmlRegisterSingletonType requires absolute URLs.");
    } else {
        qmlRegisterSingletonType(fontFactory, "Quorvane", 1, 0, "FontFactory");
    }
    qmlRegisterType<ConnectionState>("ConnectionState", 1, 0, "ConnectionState");
    ConnectionState::registerMetaTypes();
}

void Application::reportCriticalError(const QString &text)
{
    qCritical().noquote() << objectName() + QStringLiteral(": ") + text;
}

QWindow *Application::mainWindow() const
{
    const QList<QObject *> roots = m_engine->rootObjects();
    // The first root object counts only if it is a QWindow; otherwise the result is null.
    return roots.isEmpty() ? nullptr : qobject_cast<QWindow *>(roots.first());
}

void Application::invokeQmlMethod(const char *method)
{
    QWindow *window = mainWindow();
    if (!window) {
        qCritical().noquote() << objectName() + QStringLiteral(": Cannot get parent window");
        return;
    }
    // A DirectConnection runs the QML function at once on the calling thread. The name must match
    // a function of the root window that takes no arguments, and a mismatch is only logged.
    if (!QMetaObject::invokeMethod(window, method, Qt::DirectConnection)) {
        qCritical().noquote() << objectName()
                                     + QStringLiteral(": Cannot invoke method '%1'")
                                           .arg(QString::fromLatin1(method));
    }
}

void Application::logInfo(const QString &message) const
{
    qInfo().noquote() << objectName() + QStringLiteral(": ") + message;
}

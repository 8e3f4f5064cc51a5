#include "app/application.h"

#include "app/update.h"
#include "buildconfig.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QQmlContext>
#include <QSslSocket>
#include <QSysInfo>
#include <QWindow>
#include <QtQml>

namespace {

QString productTitle()
{
    return QString::fromUtf8(BuildConfig::productTitle);
}

QUrl documentUrl(const QString &name)
{
    return QUrl(QStringLiteral("qrc:/qml/%1").arg(name));
}

} // namespace

Application::Application()
    : QObject(nullptr)
{
    // 1. Fields, the engine and the translator.
    setObjectName(QStringLiteral("Application"));
    m_engine = new QQmlApplicationEngine();
    m_translator = new QTranslator(this);

    // 3. Start banner.
    const QString version = Update::applicationVersion();
    if (!version.isEmpty()) {
        logInfo(QStringLiteral("%1 version '%2', date: '%3', revision: '%4'")
                    .arg(productTitle(), version, QString::fromLatin1(BuildConfig::buildDate),
                         QString::fromLatin1(BuildConfig::revision)));
    }
    logInfo(QStringLiteral("Started on %1, %2")
                .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture()));
    logInfo(QStringLiteral("OpenSSL for Qt: %1").arg(QSslSocket::sslLibraryBuildVersionString()));

    // 6. QML types.
    registerQmlTypes();

    // 18. Organisation.
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("Quorvane"));

    // 19. The main document; the window is created hidden.
    m_engine->load(documentUrl(QStringLiteral("main.qml")));
}

Application::~Application()
{
    // Quit sequence.
    logInfo(QStringLiteral("Request to quit"));
    if (m_engine && mainWindow())
        invokeQmlMethod("saveUnsavedData");
    logInfo(QStringLiteral("Stopped"));

    delete m_translator;
    m_translator = nullptr;
    delete m_engine;
    m_engine = nullptr;
}

bool Application::themeEditorMode()
{
    return productTitle() == QLatin1String("Zezedirora");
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

bool Application::verifyStartup()
{
    if (m_engine->rootObjects().isEmpty()) {
        reportCriticalError(QStringLiteral("Cannot initialize QML engine!"));
        return false;
    }
    return true;
}

void Application::messageReceived(const QString &message)
{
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
    const QUrl fontFactory = documentUrl(QStringLiteral("AFontFactory.qml"));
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
    return roots.isEmpty() ? nullptr : qobject_cast<QWindow *>(roots.first());
}

void Application::invokeQmlMethod(const char *method)
{
    QWindow *window = mainWindow();
    if (!window) {
        qCritical().noquote() << objectName() + QStringLiteral(": Cannot get parent window");
        return;
    }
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

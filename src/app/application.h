#pragma once

#include "core/connectionstate.h"
#include "vpn/openvpnnetworkinterfaces.h"

#include <QObject>
#include <QQmlApplicationEngine>
#include <QString>
#include <QTranslator>

class QWindow;
class ServiceController;
class Update;

// The composition root: creates every long-lived object in a fixed order, loads the QML front
// end, runs the start check and tears everything down in a fixed order at quit.
class Application : public QObject
{
    Q_OBJECT

public:
    Application();
    ~Application() override;

    // The start check; false after a failure was reported with reportCriticalError().
    bool verifyStartup();

    Q_INVOKABLE static int windowHeight() { return 650; }
    Q_INVOKABLE static bool themeEditorMode();
    Q_INVOKABLE QString applicationDirPath() const;
    Q_INVOKABLE bool desktopSessionUbuntu() const;
    Q_INVOKABLE bool runningOnLinux() const;
    Q_INVOKABLE bool runningOnMacOS() const { return false; }
    Q_INVOKABLE bool runningOnWindows() const;
    Q_INVOKABLE bool wireGuardIsSupported() const;

public slots:
    void messageReceived(const QString &message);

private slots:
    void onInitialConnectionStatusChanged();
    void onLanguageChanged(const QString &language);
    void onTriggeredClicked();

private:
    void registerQmlTypes();
    void reportCriticalError(const QString &text);
    QWindow *mainWindow() const;
    void invokeQmlMethod(const char *method);
    void showMainWindow();
    void logInfo(const QString &message) const;

    ConnectionState::Id m_connectionState = ConnectionState::Unknown;
    OpenVpnNetworkInterfaces m_networkInterfaces;
    QQmlApplicationEngine *m_engine = nullptr;
    QTranslator *m_translator = nullptr;
    ServiceController *m_serviceController = nullptr;
    Update *m_update = nullptr;
    bool m_criticalServiceError = false;
    bool m_initialStatusHandled = false;
};

#pragma once

// A private Xvfb display, optionally with the trayer tray host, for tests that run the real
// client. Everything it starts is stopped again by the destructor.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

class XServer
{
public:
    XServer()
    {
        m_xvfb.setProgram(QStringLiteral("Xvfb"));
        // -displayfd 1: Xvfb picks a free display and writes its number to standard output.
        m_xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                             QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")});
        m_xvfb.start();
        if (!m_xvfb.waitForStarted(10000))
            return;
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (!out.contains('\n') && timer.elapsed() < 20000 && m_xvfb.waitForReadyRead(1000))
            out += m_xvfb.readAllStandardOutput();
        const QByteArray number = out.trimmed();
        if (!number.isEmpty())
            m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }

    ~XServer()
    {
        stopTray();
        stop(m_xvfb);
    }

    bool isValid() const { return !m_display.isEmpty(); }
    QString display() const { return m_display; }

    bool startTray()
    {
        m_trayer.setProgram(QStringLiteral("trayer"));
        m_trayer.setArguments({QStringLiteral("--edge"), QStringLiteral("top")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        m_trayer.setProcessEnvironment(env);
        m_trayer.start();
        return m_trayer.waitForStarted(10000);
    }

    void stopTray() { stop(m_trayer); }

private:
    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcess m_xvfb;
    QProcess m_trayer;
    QString m_display;
};

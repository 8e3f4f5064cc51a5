#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the desktop session's termination signals (SIGTERM, SIGINT on Linux) into a Qt signal
// delivered on the event loop, so that the program ends through its normal quit sequence.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested();

private:
    void onSignalReceived();

    QSocketNotifier *m_notifier = nullptr;
};

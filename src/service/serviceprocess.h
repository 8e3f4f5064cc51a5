#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The client-side handle of one program that the companion service runs on our behalf. It
// sends the start command through the service channel and follows the started and finished
// events that the service reports under the handle's name.
class ServiceProcess : public QObject
{
    Q_OBJECT

public:
    enum State {
        Idle = 0,
        Starting = 1, // start command sent, no event yet
        Running = 2,
    };

    // A service message in parsed form: "started:" or "finished:", then comma-separated fields
    // of which the second is the code and the last the process name.
    struct ProcessEvent
    {
        enum Kind { None, Started, Finished };
        Kind kind = None;
        quint32 code = 0;
        QString name;
    };
    static ProcessEvent parseEvent(const QString &message);

    // The code given to error() when a start is refused before it reaches the service.
    static constexpr int refusedArgumentsError = -1;

    explicit ServiceProcess(const QString &name, QObject *parent = nullptr);

    // Sends "start:" with every argument in double quotes; the first argument is the absolute
    // path of the program.
    void start(const QStringList &arguments);
    int state() const;

public slots:
    virtual void start(const QString &command);
    virtual void stop(const QString &command);

signals:
    void error(int error);
    void finished(int state);
    void started();

protected slots:
    void onProcessOutput(QString output);

private:
    const QString m_name;
    int m_state = Idle;
};

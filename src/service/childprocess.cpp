/*
 * Starts the program, blocks until it finishes or 30 s pass, then reads its whole standard output
 * at once.
 */
#include "service/childprocess.h"

#include <QProcess>

ChildProcess::ChildProcess(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("ChildProcess"));
}

QStringList ChildProcess::execute(const QString &program, const QStringList &arguments,
                                  bool readOutput)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    // A program still running after the limit is ended by the QProcess destructor.
    process.waitForFinished(30000);
    if (!readOutput)
        return {};

    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    if (output.isEmpty())
        return {};
    // For example, output "a\r\nb\n" gives the parts "a\r", "b" and a final empty part.
    return output.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

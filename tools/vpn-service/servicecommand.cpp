/*
 * Turns one client text into a ServiceCommand. It tries the exact init text first, then the kill
 * and stop bracket forms, then the quoted start form. Every failure goes through invalid(), which
 * leaves the kind Invalid and records a reason, plus the program path when a first argument was
 * read. The length limit is checked before any matching, so an oversized text is never scanned.
 */
#include "servicecommand.h"

namespace {

const QString initText = QStringLiteral("init: connection");
const QString startPrefix = QStringLiteral("start: ");
// This prefix begins with startPrefix, so kill must be recognised before the start form; otherwise
// "start: <kill x>" would reach the quoted-argument parser and be refused for lacking a quote.
const QString killPrefix = QStringLiteral("start: <kill ");
const QString stopPrefix = QStringLiteral("stop: <");

// Counts every code below 0x20 and DEL (0x7f), tab and line feed included, so no accepted name or
// argument can carry a line break.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

} // namespace

ServiceCommand ServiceCommand::invalid(const QString &error, const QString &programPath)
{
    ServiceCommand command;
    command.m_error = error;
    command.m_programPath = programPath;
    return command;
}

ServiceCommand ServiceCommand::parse(const QString &text)
{
    if (text.isEmpty())
        return invalid(QStringLiteral("empty command"));
    if (text.size() > maximumLength)
        return invalid(QStringLiteral("command longer than %1 characters").arg(maximumLength));

    ServiceCommand command;
    if (text == initText) {
        command.m_kind = Kind::Init;
        return command;
    }

    const bool isKill = text.startsWith(killPrefix);
    const bool isStop = text.startsWith(stopPrefix);
    if (isKill || isStop) {
        if (!text.endsWith(QLatin1Char('>')))
            return invalid(QStringLiteral("missing '>'"));
        // Example: "stop: <dns>" has 11 characters and begin is 7, so mid(7, 11 - 7 - 1 = 3) gives
        // "dns" without the closing '>'; "stop: <>" gives an empty name and is refused.
        const int begin = isKill ? killPrefix.size() : stopPrefix.size();
        const QString name = text.mid(begin, text.size() - begin - 1);
        if (name.isEmpty() || hasControlCharacter(name))
            return invalid(QStringLiteral("bad process name"));
        command.m_kind = isKill ? Kind::Kill : Kind::Stop;
        command.m_processName = name;
        return command;
    }

    if (!text.startsWith(startPrefix))
        return invalid(QStringLiteral("unknown command"));

    // Quoted arguments: '"' text-without-quotes '"', separated by exactly one space.
    QStringList arguments;
    int position = startPrefix.size();
    while (true) {
        // This also refuses "start: " with nothing after it, and a trailing space after the last
        // argument, because the loop then expects one more opening quote.
        if (position >= text.size() || text.at(position) != QLatin1Char('"'))
            return invalid(QStringLiteral("argument %1 does not begin with a double quote")
                               .arg(arguments.size() + 1),
                           arguments.value(0));
        // Quotes cannot be escaped: the next '"' always ends the argument, so no argument contains
        // a quote, while "" gives an empty argument.
        const int close = text.indexOf(QLatin1Char('"'), position + 1);
        if (close < 0)
            return invalid(QStringLiteral("unterminated quote"), arguments.value(0));
        const QString argument = text.mid(position + 1, close - position - 1);
        if (hasControlCharacter(argument))
            return invalid(QStringLiteral("control character in argument %1").arg(arguments.size() + 1),
                           arguments.value(0, argument));
        arguments.append(argument);
        // Checked after appending, so the 65th argument is the one that triggers the refusal.
        if (arguments.size() > maximumArguments)
            return invalid(QStringLiteral("more than %1 arguments").arg(maximumArguments),
                           arguments.first());
        position = close + 1;
        if (position == text.size())
            break;
        if (text.at(position) != QLatin1Char(' '))
            return invalid(QStringLiteral("text after argument %1").arg(arguments.size()),
                           arguments.first());
        ++position;
    }

    command.m_kind = Kind::Start;
    command.m_arguments = arguments;
    // The loop only breaks after at least one append, so first() always exists here.
    command.m_programPath = arguments.first();
    return command;
}

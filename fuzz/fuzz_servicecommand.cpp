// libFuzzer target for what the companion service reads from its clients: the command parser
// and the check of the OpenVPN configuration a start command names.
//
// The first input byte picks the parser (even: command as UTF-8, odd: configuration bytes).
// An accepted command must be exactly what its parts describe.
#include "openvpnconfigcheck.h"
#include "fuzzsupport.h"
#include "servicecommand.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

bool plainText(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

void fuzzCommand(const QString &text)
{
    const ServiceCommand command = ServiceCommand::parse(text);
    switch (command.kind()) {
    case ServiceCommand::Kind::Invalid:
        fuzzCheck(!command.error().isEmpty());
        break;
    case ServiceCommand::Kind::Init:
        fuzzCheck(text == QLatin1String("init: connection"));
        break;
    case ServiceCommand::Kind::Stop:
        fuzzCheck(!command.processName().isEmpty() && plainText(command.processName()));
        fuzzCheck(text == QLatin1String("stop: <") + command.processName() + QLatin1Char('>'));
        break;
    case ServiceCommand::Kind::Kill:
        fuzzCheck(!command.processName().isEmpty() && plainText(command.processName()));
        fuzzCheck(text == QLatin1String("start: <kill ") + command.processName() + QLatin1Char('>'));
        break;
    case ServiceCommand::Kind::Start: {
        const QStringList &arguments = command.arguments();
        fuzzCheck(!arguments.isEmpty() && arguments.size() <= ServiceCommand::maximumArguments);
        fuzzCheck(command.programPath() == arguments.first());
        QStringList quoted;
        for (const QString &argument : arguments) {
            fuzzCheck(!argument.contains(QLatin1Char('"')) && plainText(argument));
            quoted.append(QLatin1Char('"') + argument + QLatin1Char('"'));
        }
        fuzzCheck(text == QLatin1String("start: ") + quoted.join(QLatin1Char(' ')));
        break;
    }
    }
}

void fuzzConfig(const QByteArray &config)
{
    const QString problem = OpenVpnConfigCheck::check(config);
    if (!problem.isEmpty())
        return;
    // An accepted configuration has no NUL byte and no line OpenVPN would split.
    fuzzCheck(!config.contains('\0'));
    for (const QByteArray &line : config.split('\n'))
        fuzzCheck(line.size() <= 254);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    if ((data[0] & 1) == 0)
        fuzzCommand(QString::fromUtf8(rest));
    else
        fuzzConfig(rest);
    return 0;
}

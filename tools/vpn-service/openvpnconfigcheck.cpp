#include "openvpnconfigcheck.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>

namespace {

// Directives that run programs or load code (scripts, plug-ins, crypto engines and providers,
// environment for the programs OpenVPN runs), write or include files, or leave the process's
// normal place (daemon, cd, chroot).
const QSet<QByteArray> refusedDirectives = {
    "up", "down", "route-up", "route-pre-down", "ipchange", "tls-verify", "tls-crypt-v2-verify",
    "auth-user-pass-verify", "client-connect", "client-disconnect", "learn-address", "plugin",
    "script-security", "setenv", "setenv-safe", "iproute", "engine", "providers",
    "pkcs11-providers", "daemon", "writepid", "status", "log", "log-append", "cd", "chroot",
    "config", "tmp-dir", "replay-persist", "ifconfig-pool-persist", "tls-export-cert",
    "client-config-dir", "dev-node",
};

// Directives that read a file named by their argument; only their inline <tag> form is allowed.
const QSet<QByteArray> fileDirectives = {
    "ca", "cert", "key", "dh", "tls-auth", "tls-crypt", "tls-crypt-v2", "secret", "pkcs12",
    "crl-verify", "extra-certs", "http-proxy-user-pass", "auth-gen-token-secret", "capath",
};

// Directives whose optional argument is a file: allowed only without it.
const QSet<QByteArray> noArgumentDirectives = {"auth-user-pass", "askpass"};

// Inline blocks whose content is data (keys, certificates, credentials).
const QSet<QByteArray> dataTags = {
    "ca", "cert", "key", "dh", "tls-auth", "tls-crypt", "tls-crypt-v2", "secret", "pkcs12",
    "crl-verify", "extra-certs", "http-proxy-user-pass", "auth-user-pass", "peer-fingerprint",
    "auth-gen-token-secret",
};

// OpenVPN reads lines into a 256-byte buffer: 254 characters, the line feed and a NUL.
constexpr int longestLine = 254;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

QByteArray trimmed(const QByteArray &line)
{
    int begin = 0;
    int end = line.size();
    while (begin < end && isSpace(line.at(begin)))
        ++begin;
    while (end > begin && isSpace(line.at(end - 1)))
        --end;
    return line.mid(begin, end - begin);
}

QList<QByteArray> words(const QByteArray &line)
{
    QList<QByteArray> result;
    QByteArray word;
    for (const char c : line) {
        if (isSpace(c)) {
            if (!word.isEmpty())
                result.append(word);
            word.clear();
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        result.append(word);
    return result;
}

bool isPlain(const QByteArray &word)
{
    return !word.contains('"') && !word.contains('\'') && !word.contains('\\');
}

bool isPort(const QByteArray &text)
{
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,4}$"));
    return digits.match(QString::fromLatin1(text)).hasMatch() && text.toInt() <= 65535;
}

} // namespace

QString OpenVpnConfigCheck::check(const QByteArray &config)
{
    if (config.size() > maximumSize)
        return QStringLiteral("configuration larger than %1 bytes").arg(maximumSize);
    if (config.contains('\0'))
        return QStringLiteral("configuration contains a NUL byte");

    static const QRegularExpression directiveName(QStringLiteral("^[a-z][a-z0-9-]*$"));
    static const QRegularExpression tagPattern(QStringLiteral("^<(/?)([a-z][a-z0-9-]*)>$"));

    QByteArray text = config;
    // OpenVPN skips a byte order mark after reading the first line, so the mark counts
    // towards that line's length.
    int markSize = 0;
    if (text.startsWith("\xEF\xBB\xBF")) {
        markSize = 3;
        text.remove(0, markSize);
    }

    const QList<QByteArray> lines = text.split('\n');
    QByteArray dataBlock;      // open data tag, its content is skipped
    bool inConnection = false; // inside <connection>, whose lines are directives
    for (int index = 0; index < lines.size(); ++index) {
        const int lineNumber = index + 1;
        const QByteArray &raw = lines.at(index);
        // OpenVPN would read a longer line as two, the second a line of its own.
        if (raw.size() + (index == 0 ? markSize : 0) > longestLine)
            return QStringLiteral("line %1 is longer than %2 bytes").arg(lineNumber).arg(longestLine);
        const QByteArray line = trimmed(raw);

        if (!dataBlock.isEmpty()) {
            // Key and certificate data never holds '<': any tag-like line other than the exact
            // end tag is refused, whatever OpenVPN would make of it.
            if (line == "</" + dataBlock + ">")
                dataBlock.clear();
            else if (line.contains('<'))
                return QStringLiteral("line %1 in inline block <%2> holds a tag")
                    .arg(lineNumber)
                    .arg(QString::fromLatin1(dataBlock));
            continue;
        }
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;

        if (line.startsWith('<')) {
            const auto tag = tagPattern.match(QString::fromLatin1(line));
            if (!tag.hasMatch())
                return QStringLiteral("line %1 is not a valid inline tag").arg(lineNumber);
            const bool closing = !tag.captured(1).isEmpty();
            const QByteArray name = tag.captured(2).toLatin1();
            if (name == "connection" && closing == inConnection) {
                inConnection = !closing;
                continue;
            }
            if (closing || !dataTags.contains(name))
                return QStringLiteral("inline block <%1> in line %2 is not allowed")
                    .arg(QString::fromLatin1(name))
                    .arg(lineNumber);
            dataBlock = name;
            continue;
        }

        QList<QByteArray> parts = words(line);
        QByteArray name = parts.takeFirst();
        if (name.startsWith("--"))
            name.remove(0, 2);
        if (!directiveName.match(QString::fromLatin1(name)).hasMatch())
            return QStringLiteral("line %1 is not an OpenVPN directive").arg(lineNumber);
        const QString problem = checkDirective(name, parts);
        if (!problem.isEmpty())
            return QStringLiteral("line %1: %2").arg(lineNumber).arg(problem);
    }
    if (!dataBlock.isEmpty())
        return QStringLiteral("inline block <%1> is not closed").arg(QString::fromLatin1(dataBlock));
    if (inConnection)
        return QStringLiteral("inline block <connection> is not closed");
    return QString();
}

QString OpenVpnConfigCheck::checkDirective(const QByteArray &name, const QList<QByteArray> &arguments)
{
    const QString shown = QString::fromLatin1(name);
    if (refusedDirectives.contains(name))
        return QStringLiteral("directive '%1' is not allowed").arg(shown);
    if (fileDirectives.contains(name))
        return QStringLiteral("directive '%1' is allowed only as an inline block").arg(shown);
    if (noArgumentDirectives.contains(name) && !arguments.isEmpty())
        return QStringLiteral("directive '%1' is allowed only without a file").arg(shown);
    for (const QByteArray &argument : arguments) {
        if (!isPlain(argument) && (name == "management" || name.endsWith("-proxy")))
            return QStringLiteral("directive '%1' has a quoted argument").arg(shown);
    }
    if (name == "management") {
        // Loopback address and a port; a third argument would be a password file.
        if (arguments.size() != 2 || arguments.at(0) != "127.0.0.1" || !isPort(arguments.at(1)))
            return QStringLiteral("management is allowed only as 127.0.0.1 and a port");
    }
    if (name == "http-proxy") {
        // server port [auto|auto-nct [method]]: a third argument may otherwise name a file.
        if (arguments.size() > 2
            && !(arguments.at(2) == "auto" || arguments.at(2) == "auto-nct"))
            return QStringLiteral("http-proxy is allowed only without an authentication file");
    }
    if (name == "socks-proxy" && arguments.size() > 2)
        return QStringLiteral("socks-proxy is allowed only without an authentication file");
    return QString();
}

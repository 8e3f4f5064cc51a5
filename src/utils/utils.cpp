#include "utils/utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QTextStream>
#include <QUrl>

namespace {

const QString logPrefix = QStringLiteral("Utils: ");

// Codes of the server list that stand for groups of locations, not for a country.
bool isSpecialCountryCode(const QString &code)
{
    static const QStringList specialCodes{QStringLiteral("*1"), QStringLiteral("*2")};
    return specialCodes.contains(code);
}

// Every line feed that is not already preceded by a carriage return becomes CR LF, as a
// Windows text-mode write does; text that already has CR LF ends keeps them unchanged.
QString withCrLfLineEnds(const QString &text)
{
    QString result;
    result.reserve(text.size() + text.count(QLatin1Char('\n')));
    QChar previous;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') && previous != QLatin1Char('\r'))
            result += QLatin1Char('\r');
        result += c;
        previous = c;
    }
    return result;
}

} // namespace

namespace Utils {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString anyAddress()
{
    return QStringLiteral("0.0.0.0");
}

bool isAnyAddress(const QString &address)
{
    return address == anyAddress();
}

bool isIpv4Address(const QString &address)
{
    QHostAddress host;
    return host.setAddress(address) && host.protocol() == QAbstractSocket::IPv4Protocol;
}

bool isIpv6Address(const QString &address)
{
    QHostAddress host;
    return host.setAddress(address) && host.protocol() == QAbstractSocket::IPv6Protocol;
}

QString joinNonEmpty(const QStringList &items, const QString &separator)
{
    QStringList kept;
    for (const QString &item : items) {
        if (!item.simplified().isEmpty())
            kept.append(item);
    }
    return kept.join(separator);
}

QString quoteArgument(const QString &argument)
{
    return QLatin1Char('"') + argument + QLatin1Char('"');
}

QString commandForLog(const QString &command)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    static const QRegularExpression separator(QStringLiteral("[/\\\\]"));

    QStringList pieces = command.split(whiteSpace, Qt::SkipEmptyParts);
    for (QString &piece : pieces) {
        piece = piece.mid(piece.lastIndexOf(separator) + 1);
        piece.remove(QLatin1Char('"'));
        piece = piece.simplified();
    }
    return pieces.join(QLatin1Char(' '));
}

QString retranslateMarker()
{
    return QStringLiteral("retranslateUi");
}

QString localFileOfUrl(const QString &url)
{
    return QUrl(url).toLocalFile();
}

QString cpuArchitecture()
{
    return QSysInfo::currentCpuArchitecture();
}

QString unknownFlagSource()
{
    static const QString source = QStringLiteral("qrc:/resources/icons/flags/unknown.png");
    return source;
}

QString flagImageSource(const QString &countryCode)
{
    if (countryCode.isEmpty() || isSpecialCountryCode(countryCode))
        return unknownFlagSource();

    const QString resourcePath
        = QStringLiteral(":/resources/icons/flags/%1.png").arg(countryCode.toLower());
    if (QFile::exists(resourcePath))
        return QStringLiteral("qrc") + resourcePath;

    qWarning().noquote()
        << logPrefix + QStringLiteral("Resource for country '%1' does not exist").arg(countryCode);
    return unknownFlagSource();
}

void createEmptyFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << logPrefix
                                    + QStringLiteral("Cannot create empty file '%1'").arg(path);
        return;
    }
    file.close();
}

bool writeTextFile(const QString &path, const QString &text)
{
    // Line ends are converted here rather than by the device's text mode, so that every
    // platform writes the same CR LF file.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;

    QTextStream stream(&file);
    stream << withCrLfLineEnds(text);
    stream.flush();
    file.close();
    return stream.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
}

bool ensureFolder(const QString &path)
{
    // An empty path would name the working folder; it stands for "no folder" here.
    if (path.isEmpty())
        return false;
    return QDir(path).exists() || QDir().mkpath(path);
}

std::unique_ptr<QTemporaryFile> localTemporaryCopy(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote()
            << logPrefix
                   + QStringLiteral("Cannot read local temporary file for path '%1'").arg(path);
        return nullptr;
    }

    // Qt makes the copy only for files that are not on disk already (resources).
    std::unique_ptr<QTemporaryFile> copy(QTemporaryFile::createNativeFile(file));
    if (!copy) {
        qCritical().noquote()
            << logPrefix
                   + QStringLiteral("Cannot create local temporary file for path '%1'").arg(path);
    }
    return copy;
}

int effectiveMtu(int mtu)
{
    return mtu > 0 ? mtu : 1500;
}

} // namespace Utils

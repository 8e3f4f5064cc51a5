#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryFile;

// Shared platform utilities. Their log lines use "Utils" in place of an object name.
namespace Utils {

// Texts and constants.
QString boolText(bool value);                 // "true" / "false"
QString anyAddress();                         // "0.0.0.0"
bool isAnyAddress(const QString &address);
bool isIpv4Address(const QString &address);
bool isIpv6Address(const QString &address);
QString joinNonEmpty(const QStringList &items, const QString &separator);
QString quoteArgument(const QString &argument);
QString commandForLog(const QString &command);
QString retranslateMarker();                  // "retranslateUi"
QString localFileOfUrl(const QString &url);
QString cpuArchitecture();

// Flag image source for a country code; the unknown flag when there is none.
QString flagImageSource(const QString &countryCode);
QString unknownFlagSource();

// Files and folders.
void createEmptyFile(const QString &path);
bool writeTextFile(const QString &path, const QString &text);
bool ensureFolder(const QString &path);
std::unique_ptr<QTemporaryFile> localTemporaryCopy(const QString &path);
QString sharedDataFolder();
QString dnsBackupFolder();

// Programs and processes.
QString executableName(const QString &name, bool fullPath = false);
bool isProcessRunning(const QString &path);
QString runCommand(const QString &commandLine, bool simplify = false);
// The MTU actually applied: 1500 when mtu is 0 or less ("automatic").
int effectiveMtu(int mtu);
void setMtu(int interfaceIndex, int mtu);
QString osName();

} // namespace Utils

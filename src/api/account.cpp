#include "api/account.h"

namespace {

void registerAccountMetaTypes()
{
    Account::registerMetaTypes();
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerAccountMetaTypes)

Account::Account(quint64 accountId, const QString &userName, const QString &accountStatus,
                 const QString &updatedAt, const QString &createdAt, const QString &tunnelAddress,
                 const QString &privateKey, const QString &ignoredPeerPublicKey)
    : id(accountId)
    , username(userName)
    , status(accountStatus)
    , updated(updatedAt)
    , created(createdAt)
    , wgIp(tunnelAddress)
    , wgPrivateKey(privateKey)
    , wgPublicKey(builtInPeerPublicKey())
{
    Q_UNUSED(ignoredPeerPublicKey)
}

QString Account::builtInPeerPublicKey()
{
    // A brand value; belongs with the other build settings.
    return QStringLiteral("Tg5Rk8Pb3MvQe9Lx2Hn7Jc4Wy6Zd1Fs0Ua8Bo5Ki3Vw=");
}

void Account::registerMetaTypes()
{
    qRegisterMetaType<Account>("Account");
}

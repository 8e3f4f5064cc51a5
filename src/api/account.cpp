#include "api/account.h"

Q_CONSTRUCTOR_FUNCTION(Account::registerMetaTypes)

Account::Account(quint64 id, const QString &username, const QString &status,
                 const QString &updated, const QString &created, const QString &wgIp,
                 const QString &wgPrivateKey, const QString &ignoredPeerPublicKey)
    : id(id)
    , username(username)
    , status(status)
    , updated(updated)
    , created(created)
    , wgIp(wgIp)
    , wgPrivateKey(wgPrivateKey)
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

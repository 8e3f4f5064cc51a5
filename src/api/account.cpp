/*
 * Account's constructor copies the backend's fields but always fills wgPublicKey from the key
 * compiled into BuildConfig, whatever peer key the caller passes. Q_CONSTRUCTOR_FUNCTION registers
 * Account with Qt's meta-type system when the program loads, before any queued signal or QVariant
 * can carry one.
 */
#include "api/account.h"

#include "buildconfig.h"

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
    // The argument is accepted only to match the backend reply's field order; wgPublicKey was
    // already set from builtInPeerPublicKey().
    Q_UNUSED(ignoredPeerPublicKey)
}

QString Account::builtInPeerPublicKey()
{
    return QString::fromLatin1(BuildConfig::wireGuardPeerPublicKey);
}

void Account::registerMetaTypes()
{
    qRegisterMetaType<Account>("Account");
}

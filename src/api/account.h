#pragma once

#include <QMetaType>
#include <QString>

// The user's account as the backend reports it, with the WireGuard address and keys.
// wgPrivateKey is a secret: never write it to a log.
struct Account
{
    Account() = default;
    // The given peer public key is ignored: the tunnel always pins the built-in peer key, so
    // a reply cannot redirect the client to another peer.
    Account(quint64 accountId, const QString &userName, const QString &accountStatus,
            const QString &updatedAt, const QString &createdAt, const QString &tunnelAddress,
            const QString &privateKey, const QString &ignoredPeerPublicKey);

    // The WireGuard public key of the provider's peer (Base64 of 32 bytes).
    static QString builtInPeerPublicKey();

    // Registers Account by name for queued signals and QVariant; runs when the program loads.
    static void registerMetaTypes();

    quint64 id = 0;
    QString username;
    QString status;
    QString updated;
    QString created;
    QString wgIp;         // the client's address inside the WireGuard tunnel
    QString wgPrivateKey; // the client's WireGuard private key
    QString wgPublicKey;  // always builtInPeerPublicKey() for a constructed account
};

Q_DECLARE_METATYPE(Account)

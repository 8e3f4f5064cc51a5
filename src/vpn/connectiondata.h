#pragma once

#include <QMetaType>
#include <QString>

// What a tunnel driver is given to connect: credentials, the server and how to reach it.
// password is a secret: never write it to a log.
struct ConnectionData
{
    // Registers ConnectionData by name for queued signals and QVariant; runs when the program
    // loads.
    static void registerMetaTypes();

    QString userName;
    QString password;
    QString server;   // address of the selected server
    int protocol = 0; // 0 OpenVPN over UDP, 1 OpenVPN over TCP, 2 Stealth, 3 WireGuard
    quint16 port = 0;
    bool reconnectOnError = false;
    bool ipv6Enabled = false;
};

Q_DECLARE_METATYPE(ConnectionData)

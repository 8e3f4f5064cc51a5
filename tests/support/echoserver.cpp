// halcyonix-test-echo ADDRESS PORT...
// A plain TCP echo server for the local test provider: listens on every PORT of ADDRESS and
// sends back whatever a client sends. Runs until it is ended by a signal.
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    QHostAddress address;
    if (args.size() < 2 || !address.setAddress(args.first())) {
        err << "usage: halcyonix-test-echo ADDRESS PORT...\n";
        return 2;
    }

    std::vector<std::unique_ptr<QTcpServer>> servers;
    for (const QString &text : args.mid(1)) {
        bool ok = false;
        const uint port = text.toUInt(&ok);
        if (!ok || port == 0 || port > 65535) {
            err << "bad port " << text << '\n';
            return 2;
        }
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(address, static_cast<quint16>(port))) {
            err << "cannot listen on port " << port << ": " << server->errorString() << '\n';
            return 1;
        }
        QTcpServer *raw = server.get();
        QObject::connect(raw, &QTcpServer::newConnection, raw, [raw] {
            while (QTcpSocket *socket = raw->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [socket] { socket->write(socket->readAll()); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        servers.push_back(std::move(server));
    }
    err << "listening\n";
    err.flush();
    return app.exec();
}

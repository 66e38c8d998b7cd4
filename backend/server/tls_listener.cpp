#include "backend/server/tls_listener.h"

#include <QSslSocket>

#include <memory>

namespace marvola::server {

QTcpSocket *TlsListener::nextPendingConnection()
{
    QTcpSocket *socket = QSslServer::nextPendingConnection();
    if (!socket)
        return nullptr;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    // Counted before the HTTP layer reads the bytes: this connection is made
    // first, so its slot runs first. Any answer starts the count again.
    auto unanswered = std::make_shared<qint64>(0);
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket, unanswered] {
        *unanswered += socket->bytesAvailable();
        if (*unanswered > maximumUnansweredBytes) {
            socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nConnection: close\r\n"
                          "Content-Length: 84\r\n\r\n"
                          R"({"code":"PGRST413","details":null,"hint":null,"message":"The request is too large."})");
            socket->disconnectFromHost();
            socket->readAll();
        }
    });
    QObject::connect(socket, &QIODevice::bytesWritten, socket, [unanswered] { *unanswered = 0; });
    return socket;
}

} // namespace marvola::server

#pragma once

#include <QSslServer>

namespace marvola::server {

// The HTTPS listener. Its connections answer without Nagle's delay (which
// holds the last segment of an answer back until the client's delayed
// acknowledgement, some 40 ms per keep-alive request), and a connection that
// sends more than `maximumUnansweredBytes` without getting an answer is
// closed before the HTTP layer buffers it all.
class TlsListener : public QSslServer {
public:
    static constexpr qint64 maximumUnansweredBytes = 2 * 1024 * 1024;

    using QSslServer::QSslServer;
    QTcpSocket *nextPendingConnection() override;
};

} // namespace marvola::server

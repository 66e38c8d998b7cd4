#pragma once

// HTTPS to the backend for the client and its auth session: the platform's
// headers on every request, this client's own trust store, a transfer
// time-out, and replies that are aborted when the client goes away.

#include "app/core/errors/backend_errors.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <utility>

class QNetworkAccessManager;

namespace marvola {

struct BackendRequest {
    QByteArray method = "GET";
    QByteArray pathAndQuery; // encoded, e.g. "/rest/v1/songs?select=*"
    QByteArray body;
    QString bearer;          // empty: the publishable key
    QList<std::pair<QByteArray, QByteArray>> headers;
};

struct BackendAnswer {
    int status = 0;
    QByteArray reason;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    bool ok() const { return status >= 200 && status < 300; }
    QByteArray header(const QByteArray &name) const;
};

class BackendHttp final : public QObject {
    Q_OBJECT

public:
    // Throws ArgumentError unless `base` is an https address with a host.
    BackendHttp(const QUrl &base, QString publishableKey, const QList<QSslCertificate> &extraCaCertificates,
                int transferTimeoutMs, QObject *parent = nullptr);
    ~BackendHttp() override;

    const QUrl &baseUrl() const { return m_base; }
    const QString &publishableKey() const { return m_key; }
    // The system's authorities plus the extra ones; verification always on.
    const QSslConfiguration &tls() const { return m_tls; }

    // The HTTP answer whatever its status. Throws NetworkError when none came:
    // no connection, a TLS failure, the time-out, a connection dropped in the
    // middle of the answer, or this object destroyed meanwhile.
    QCoro::Task<BackendAnswer> send(BackendRequest request);

private:
    QUrl m_base;
    QByteArray m_encodedBase;
    QString m_key;
    QSslConfiguration m_tls;
    int m_timeoutMs;
    QNetworkAccessManager *m_network;
};

// Resumes `coroutine` from the event loop rather than from inside the caller,
// so that a coroutine woken by a destructor never runs inside it.
void resumeLater(std::coroutine_handle<> coroutine);

} // namespace marvola

#pragma once

// The auth service's refusals and their bodies, in the shapes the platform's
// auth server answers: with the API-version header `{"code","message"}`,
// without it `{"code":status,"error_code","msg"}`; OAuth-style failures as
// `{"error","error_description"}`.

#include "core/base/errors.h"

#include <QHttpServerResponse>
#include <QStringList>

#include <nlohmann/json.hpp>

class QHttpServerRequest;

namespace marvola::server::auth {

class AuthError : public Error {
public:
    AuthError(int status, QString code, QString message);
    QLatin1String typeName() const noexcept override { return QLatin1String("AuthError"); }

    int status() const noexcept { return m_status; }
    const QString &code() const noexcept { return m_code; }

    // A weak password, with the reasons ("length", "characters", "pwned").
    static AuthError weakPassword(QString message, QStringList reasons);
    // An OAuth-style failure (always 400).
    static AuthError oauth(QString error, QString description);

    const QStringList &weakPasswordReasons() const noexcept { return m_reasons; }
    bool isOAuth() const noexcept { return m_oauth; }

private:
    int m_status;
    QString m_code;
    QStringList m_reasons;
    bool m_oauth = false;
};

// Whether the request asks for the 2024-01-01 error shape (or a later one).
bool wantsVersionedErrors(const QHttpServerRequest &request);

QHttpServerResponse errorResponse(const AuthError &error, bool versioned);
QHttpServerResponse jsonResponse(const nlohmann::json &body, int status = 200);

} // namespace marvola::server::auth

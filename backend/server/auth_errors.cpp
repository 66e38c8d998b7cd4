/*
 * Turns the auth service's refusals into HTTP answers. An AuthError carries status, code and
 * message; its two factories also set the reasons or the OAuth flag, and errorResponse picks the
 * body's shape from these. Callers find out with wantsVersionedErrors which of the two ordinary
 * shapes the request wants and pass the result on.
 */
#include "backend/server/auth_errors.h"

#include <QDate>
#include <QHttpServerRequest>

namespace marvola::server::auth {

namespace {

const QByteArray versionHeader = QByteArrayLiteral("X-Supabase-Api-Version");

} // namespace

AuthError::AuthError(int status, QString code, QString message)
    : Error(std::move(message))
    , m_status(status)
    , m_code(std::move(code))
{
}

AuthError AuthError::weakPassword(QString message, QStringList reasons)
{
    AuthError error(422, QStringLiteral("weak_password"), std::move(message));
    error.m_reasons = std::move(reasons);
    return error;
}

AuthError AuthError::oauth(QString error, QString description)
{
    AuthError result(400, std::move(error), std::move(description));
    result.m_oauth = true;
    return result;
}

bool wantsVersionedErrors(const QHttpServerRequest &request)
{
    const QByteArray value = request.value(versionHeader).trimmed();
    // A missing or malformed header gives an invalid date and so the unversioned shape.
    const QDate date = QDate::fromString(QString::fromLatin1(value), Qt::ISODate);
    return date.isValid() && date >= QDate(2024, 1, 1);
}

QHttpServerResponse jsonResponse(const nlohmann::json &body, int status)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"), QByteArray::fromStdString(body.dump()),
                               QHttpServerResponse::StatusCode(status));
}

QHttpServerResponse errorResponse(const AuthError &error, bool versioned)
{
    // OAuth failures have one shape whatever the version, and return before either
    // version-dependent header is set.
    if (error.isOAuth()) {
        return jsonResponse(nlohmann::json{{"error", error.code().toStdString()},
                                           {"error_description", error.message().toStdString()}},
                            400);
    }
    // "code" changes its type between the shapes. A weak password gives "code":"weak_password"
    // when versioned, otherwise "code":422 with "error_code":"weak_password".
    nlohmann::json body = versioned
        ? nlohmann::json{{"code", error.code().toStdString()}, {"message", error.message().toStdString()}}
        : nlohmann::json{{"code", error.status()}, {"error_code", error.code().toStdString()},
                         {"msg", error.message().toStdString()}};
    // Added to both shapes, and left out when there are no reasons.
    if (!error.weakPasswordReasons().isEmpty()) {
        nlohmann::json reasons = nlohmann::json::array();
        for (const QString &reason : error.weakPasswordReasons())
            reasons.push_back(reason.toStdString());
        body["weak_password"] = nlohmann::json{{"reasons", reasons}};
    }
    QHttpServerResponse response = jsonResponse(body, error.status());
    // The versioned answer names its version; the other repeats the error code in a header.
    if (versioned)
        response.setHeader(versionHeader, QByteArrayLiteral("2024-01-01"));
    else
        response.setHeader(QByteArrayLiteral("x-sb-error-code"), error.code().toUtf8());
    return response;
}

} // namespace marvola::server::auth

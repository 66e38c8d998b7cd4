#pragma once

// Errors of the backend client and of the program that screens turn into one
// plain sentence (see user_facing_error.h). The general hierarchy lives in
// core/base/errors.h, which the UI-free core shares.

#include "core/base/errors.h"

#include <optional>

namespace marvola {

// An operation that took too long.
class TimeoutError : public Error {
public:
    explicit TimeoutError(QString message = QStringLiteral("The operation timed out."));
    QLatin1String typeName() const noexcept override { return QLatin1String("TimeoutError"); }
};

// Carries a message meant for the user exactly as it is.
class UserFacingException : public Error {
public:
    explicit UserFacingException(QString message);
    QLatin1String typeName() const noexcept override { return QLatin1String("UserFacingException"); }
};

// An error the backend's database (REST) interface returned.
class DatabaseError : public Error {
public:
    DatabaseError(QString message, std::optional<QString> code = std::nullopt,
                  std::optional<QString> details = std::nullopt, std::optional<QString> hint = std::nullopt);
    const std::optional<QString> &code() const noexcept { return m_code; }
    const std::optional<QString> &details() const noexcept { return m_details; }
    const std::optional<QString> &hint() const noexcept { return m_hint; }
    QLatin1String typeName() const noexcept override { return QLatin1String("DatabaseError"); }

private:
    std::optional<QString> m_code;
    std::optional<QString> m_details;
    std::optional<QString> m_hint;
};

// An error of the backend's authentication service.
class AuthError : public Error {
public:
    AuthError(QString message, std::optional<int> statusCode = std::nullopt, std::optional<QString> code = std::nullopt);
    const std::optional<int> &statusCode() const noexcept { return m_statusCode; }
    const std::optional<QString> &code() const noexcept { return m_code; }
    QLatin1String typeName() const noexcept override { return QLatin1String("AuthError"); }

private:
    std::optional<int> m_statusCode;
    std::optional<QString> m_code;
};

// The service could not be reached at all (a retryable fetch failure).
class NetworkError : public Error {
public:
    explicit NetworkError(QString message);
    QLatin1String typeName() const noexcept override { return QLatin1String("NetworkError"); }
};

} // namespace marvola

namespace marvola {

// The auth client holds no session for a call that needs one.
class AuthSessionMissingError : public AuthError {
public:
    AuthSessionMissingError();
    QLatin1String typeName() const noexcept override { return QLatin1String("AuthSessionMissingError"); }
};

// An edge function answered outside 200-299 (`status` 0: it could not be
// reached). `details` is the answer's body when it was JSON.
class EdgeFunctionError : public Error {
public:
    EdgeFunctionError(QString message, int status, QString detailsJson = {});
    int status() const noexcept { return m_status; }
    // The JSON text of the answer's body; empty when it had none or it was not JSON.
    const QString &detailsJson() const noexcept { return m_detailsJson; }
    QLatin1String typeName() const noexcept override { return QLatin1String("EdgeFunctionError"); }

private:
    int m_status;
    QString m_detailsJson;
};

} // namespace marvola

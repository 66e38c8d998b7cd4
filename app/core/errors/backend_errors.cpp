/*
 * Builds the backend error types: each constructor hands its message to the base class and keeps
 * the optional parts in members that have getters but no setters.
 */
#include "app/core/errors/backend_errors.h"

namespace marvola {

TimeoutError::TimeoutError(QString message)
    : Error(std::move(message))
{
}

UserFacingException::UserFacingException(QString message)
    : Error(std::move(message))
{
}

DatabaseError::DatabaseError(QString message, std::optional<QString> code, std::optional<QString> details,
                             std::optional<QString> hint)
    : Error(std::move(message))
    , m_code(std::move(code))
    , m_details(std::move(details))
    , m_hint(std::move(hint))
{
}

AuthError::AuthError(QString message, std::optional<int> statusCode, std::optional<QString> code)
    : Error(std::move(message))
    , m_statusCode(statusCode)
    , m_code(std::move(code))
{
}

NetworkError::NetworkError(QString message)
    : Error(std::move(message))
{
}

} // namespace marvola

namespace marvola {

// Has a status but no code, so userFacingErrorMessage, which goes by the code of an AuthError,
// answers with its general fallback sentence.
AuthSessionMissingError::AuthSessionMissingError()
    : AuthError(QStringLiteral("Auth session missing!"), 400)
{
}

EdgeFunctionError::EdgeFunctionError(QString message, int status, QString detailsJson)
    : Error(std::move(message))
    , m_status(status)
    , m_detailsJson(std::move(detailsJson))
{
}

} // namespace marvola

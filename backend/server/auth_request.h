#pragma once

// Reading and checking what an auth request sends, with the platform's
// refusals (validation_failed, bad_json, weak_password).

#include "backend/server/auth_errors.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

class QHttpServerRequest;

namespace marvola::server::auth {

AuthError validationError(const QString &message);

// The JSON object of the body; an empty body is an empty object.
nlohmann::json requestBody(const QHttpServerRequest &request);
// A text field; absent and null are empty, any other kind is bad_json.
QString textField(const nlohmann::json &body, const char *name);
// The same as bytes (passwords are taken as sent).
QByteArray bytesField(const nlohmann::json &body, const char *name);
// A checked address in lower case.
QString validEmail(const QString &email);
void checkPasswordStrength(const QByteArray &password);

struct PkceParameters {
    QString challenge; // empty: no PKCE
    QString method;    // s256 or plain
};
PkceParameters pkceOf(const nlohmann::json &body);

} // namespace marvola::server::auth

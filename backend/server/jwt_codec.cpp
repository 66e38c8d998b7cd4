/*
 * Signs claims into HS256 tokens and checks tokens that come back, with libjwt doing the
 * cryptography and nlohmann::json holding the claims. Both directions use the one secret given at
 * construction, so a token verifies only with the secret that signed it. Verification goes from
 * cheap to costly: the shape, the algorithm named in the header, the signature, and last the
 * expiry. Claims are read only after the signature has held.
 */
#include "backend/server/jwt_codec.h"

#include <jwt.h>

#include <memory>

namespace marvola::server {

namespace {

struct JwtFree {
    void operator()(jwt_t *jwt) const { jwt_free(jwt); }
};
using Jwt = std::unique_ptr<jwt_t, JwtFree>;

struct CharFree {
    // The strings libjwt returns are allocated with malloc, so they need free and not delete.
    void operator()(char *text) const { free(text); }
};
using CText = std::unique_ptr<char, CharFree>;

// The alg a token's header names, read before any verification.
QByteArray headerAlgorithm(const QByteArray &token)
{
    const int dot = token.indexOf('.');
    // Covers both no dot (-1) and an empty header (0). The empty answer matches no algorithm, so
    // the caller refuses the token.
    if (dot <= 0)
        return {};
    const QByteArray header = QByteArray::fromBase64(token.left(dot), QByteArray::Base64UrlEncoding);
    const auto json = nlohmann::json::parse(header.constData(), header.constData() + header.size(), nullptr, false);
    // Parsing runs without exceptions; bad JSON gives a discarded value, which is not an object
    // and ends here as well.
    if (!json.is_object() || !json.contains("alg") || !json["alg"].is_string())
        return {};
    return QByteArray::fromStdString(json["alg"].get<std::string>());
}

} // namespace

JwtCodec::JwtCodec(QByteArray secret)
    : m_secret(std::move(secret))
{
    // Tests the member, because the parameter has already been moved from. HS256 calls for a key
    // at least as long as its 32-byte hash.
    if (m_secret.size() < 32)
        throw ArgumentError(QStringLiteral("secret"), QStringLiteral("must hold 32 bytes or more"));
}

QString JwtCodec::sign(const nlohmann::json &claims) const
{
    jwt_t *raw = nullptr;
    if (jwt_new(&raw) != 0)
        throw StateError(QStringLiteral("Cannot make a token."));
    const Jwt jwt(raw);
    const std::string grants = claims.dump();
    if (jwt_add_grants_json(jwt.get(), grants.c_str()) != 0
        || jwt_set_alg(jwt.get(), JWT_ALG_HS256, reinterpret_cast<const unsigned char *>(m_secret.constData()),
                       int(m_secret.size())) != 0)
        throw StateError(QStringLiteral("Cannot make a token."));
    // Encoding also computes the signature, so the claims and the key must both be set before
    // this.
    const CText encoded(jwt_encode_str(jwt.get()));
    if (!encoded)
        throw StateError(QStringLiteral("Cannot make a token."));
    return QString::fromLatin1(encoded.get());
}

nlohmann::json JwtCodec::verify(const QString &token, Timestamp now) const
{
    const QByteArray bytes = token.toLatin1();
    if (bytes.count('.') != 2)
        throw TokenError(QStringLiteral("invalid JWT: unable to parse or verify signature, token is malformed"));
    // Checked on the raw header too, so that no library default decides.
    if (headerAlgorithm(bytes) != "HS256")
        throw TokenError(QStringLiteral("invalid JWT: unable to parse or verify signature, signing method is not HS256"));
    jwt_t *raw = nullptr;
    const int failed = jwt_decode(&raw, bytes.constData(), reinterpret_cast<const unsigned char *>(m_secret.constData()),
                                  int(m_secret.size()));
    // Takes ownership before the result is looked at, so a handle is freed on the throwing paths
    // too.
    const Jwt jwt(raw);
    if (failed != 0 || !jwt || jwt_get_alg(jwt.get()) != JWT_ALG_HS256)
        throw TokenError(QStringLiteral("invalid JWT: unable to parse or verify signature, signature is invalid"));
    const CText grants(jwt_get_grants_json(jwt.get(), nullptr));
    nlohmann::json claims = grants ? nlohmann::json::parse(grants.get(), nullptr, false) : nlohmann::json();
    if (!claims.is_object())
        throw TokenError(QStringLiteral("invalid JWT: unable to parse or verify signature, token is malformed"));
    // The contains test comes first because operator[] on a non-const object would insert a null
    // "exp".
    if (!claims.contains("exp") || !claims["exp"].is_number())
        throw TokenError(QStringLiteral("invalid JWT: unable to parse or verify signature, token has no expiry"));
    // The platform allows 30 seconds of clock skew.
    const double expiry = claims["exp"].get<double>() + 30;
    // With an "exp" of 1000 the token is accepted up to just before 1030 and refused from 1030 on.
    if (double(now.microsecondsSinceEpoch()) / 1e6 >= expiry)
        throw TokenError(QStringLiteral("invalid JWT: unable to parse or verify signature, token is expired"));
    return claims;
}

} // namespace marvola::server

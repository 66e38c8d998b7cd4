// Access tokens: what the server signs it verifies; anything else (another
// secret, another or no algorithm, a changed payload, an expired or
// malformed token) is refused with a reason and never crashes.

#include "backend/server/jwt_codec.h"

#include <QtTest>

using namespace marvola;
using namespace marvola::server;
using Json = nlohmann::json;

namespace {

// Thirty-two bytes, long enough for the codec's constructor, which throws ArgumentError on a short
// secret. The signing and the refusing tests build their codecs from this same value, so a refusal
// in the table comes from the token and not from a differing key.
const QByteArray secret = QByteArray("0123456789abcdef0123456789abcdef");
// verify takes the current time as an argument, so a fixed instant keeps the expiry cases exact
// however slowly the test runs.
const Timestamp now = Timestamp::parseIso8601(QStringLiteral("2026-12-15T12:00:00Z"));
const qint64 nowSeconds = now.microsecondsSinceEpoch() / 1000000;

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A negative value puts the expiry in the past: claims(-29) expired 29 seconds before now and is
// still accepted, claims(-31) lies one second beyond the 30 allowed and is refused.
Json claims(qint64 expiresIn = 3600)
{
    return Json{{"sub", "user-1"}, {"role", "authenticated"}, {"aud", "authenticated"}, {"exp", nowSeconds + expiresIn}};
}

// A token put together by hand, signed or not.
QString handMade(const QByteArray &header, const Json &payload, const QByteArray &signature = {})
{
    // The second dot is written even without a signature, so an unsigned token still has three
    // parts and is judged by its header instead of being called malformed.
    return QString::fromLatin1(base64Url(header) + '.' + base64Url(QByteArray::fromStdString(payload.dump())) + '.'
                               + signature);
}

} // namespace

class TestJwtCodec : public QObject {
    Q_OBJECT

private slots:
    void signedTokensVerifyWithTheirClaims()
    {
        const JwtCodec codec(secret);
        const QString token = codec.sign(claims());
        const Json verified = codec.verify(token, now);
        QCOMPARE(QString::fromStdString(verified["sub"].get<std::string>()), QStringLiteral("user-1"));
        QCOMPARE(QString::fromStdString(verified["role"].get<std::string>()), QStringLiteral("authenticated"));
        // Within the platform's 30 seconds of clock skew, an expired token still counts.
        QVERIFY(codec.verify(codec.sign(claims(-29)), now).is_object());
    }

    void refusedTokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("reason");
        const JwtCodec codec(secret);
        const JwtCodec other(QByteArray("another secret of thirty-two bytes!!"));
        const QString good = codec.sign(claims());
        const QStringList parts = good.split('.');
        QTest::newRow("expired beyond the skew") << codec.sign(claims(-31)) << "expired";
        QTest::newRow("another secret") << other.sign(claims()) << "signature is invalid";
        QTest::newRow("no expiry") << codec.sign(Json{{"sub", "user-1"}, {"role", "authenticated"}}) << "no expiry";
        QTest::newRow("alg none, no signature") << handMade(R"({"alg":"none","typ":"JWT"})", claims()) << "not HS256";
        // The signature is taken from a properly signed token, yet the expected reason is the
        // algorithm: the header has to be refused on its own account, whatever signature follows
        // it.
        QTest::newRow("alg none with the good signature")
            << handMade(R"({"alg":"none","typ":"JWT"})", claims(), parts[2].toLatin1()) << "not HS256";
        QTest::newRow("HS512 header") << handMade(R"({"alg":"HS512","typ":"JWT"})", claims(), parts[2].toLatin1())
                                      << "not HS256";
        // Header and signature stay those of the good token and only the role in the payload
        // differs, so nothing but the signature check can catch it.
        Json promoted = claims();
        promoted["role"] = "service_role";
        QTest::newRow("payload changed after signing")
            << QString(parts[0] + '.' + QString::fromLatin1(base64Url(QByteArray::fromStdString(promoted.dump()))) + '.'
                       + parts[2])
            << "signature is invalid";
        QTest::newRow("empty") << QString() << "malformed";
        QTest::newRow("two parts") << QString(parts[0] + '.' + parts[1]) << "malformed";
        QTest::newRow("garbage header") << QStringLiteral("%%%.e30.abc") << "not HS256";
        QTest::newRow("header not an object") << handMade("[1,2]", claims()) << "not HS256";
    }
    void refusedTokens()
    {
        QFETCH(QString, token);
        QFETCH(QString, reason);
        const JwtCodec codec(secret);
        try {
            codec.verify(token, now);
            // Reached only when verify returned instead of throwing.
            QFAIL("accepted");
        } catch (const TokenError &error) {
            // The reason column holds a fragment, so the rest of the message may be worded freely.
            QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
        }
    }

    void aShortSecretIsRefused()
    {
        QVERIFY_THROWS_EXCEPTION(ArgumentError, JwtCodec(QByteArray("short")));
    }
};

QTEST_GUILESS_MAIN(TestJwtCodec)
#include "tst_jwt_codec.moc"

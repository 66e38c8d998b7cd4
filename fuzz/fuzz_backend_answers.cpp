#include "app/data/remote/backend_answers.h"

#include <cstdint>
#include <cstdlib>

using namespace marvola;

// Arbitrary bytes as every kind of server answer and stored session: each
// reader either returns or fails with a FormatError; nothing else escapes.
// The first byte is the HTTP status of the error readers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int status = 400 + data[0] % 200;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const Timestamp now = Timestamp::fromMicrosecondsSinceEpoch(1765000000000000);

    try {
        const Json value = parseJsonAnswer(body, QStringLiteral("The answer"));
        try {
            readAuthUser(value);
        } catch (const FormatError &) {
        }
        try {
            readAuthSession(value, now);
        } catch (const FormatError &) {
        }
        try {
            const AuthAnswer answer = readAuthAnswer(value, now);
            if (answer.session && (answer.session->accessToken.isEmpty() || answer.session->user.id.isEmpty()))
                std::abort();
        } catch (const FormatError &) {
        }
    } catch (const FormatError &) {
    }

    const AuthError auth = readAuthError(status, body);
    if (auth.message().isEmpty() || auth.statusCode() != status)
        std::abort();
    if (readDatabaseError(status, "Bad Request", body).message().isEmpty())
        std::abort();

    const QString text = QString::fromUtf8(body);
    readAuthCallbackLink(QUrl(text));
    readAuthCallbackLink(QUrl(QStringLiteral("marvola://auth-callback#") + text));
    const qsizetype half = text.size() / 2;
    if (const auto session = readStoredSession(text.left(half), text.mid(half))) {
        // What was read back is stored the same way again.
        if (readStoredSession(storedTokensText(*session), storedSessionDetailsText(*session)) != session)
            std::abort();
    }
    return 0;
}

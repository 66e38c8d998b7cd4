/*
 * Writes the messages, JSON and text of the commands as UTF-8, with messages on standard error so
 * that standard output carries results alone.
 */
#include "cli/cli_common.h"

#include "cli/cli_input.h"

#include <cstdio>

namespace marvola::cli {

void note(const QString &message)
{
    const QByteArray line = QStringLiteral("marvola-cli: %1\n").arg(message).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

int fail(const QString &message, int code)
{
    note(message);
    return code;
}

void printJson(const Json &json)
{
    // An indent of -1 puts everything on one line. Invalid UTF-8 is replaced with U+FFFD; the
    // default handler would throw instead.
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printText(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

std::optional<QString> readFileArgument(const QString &path)
{
    auto input = readUtf8Input(path);
    if (auto *error = std::get_if<InputError>(&input)) {
        fail(error->message, exitInput);
        return std::nullopt;
    }
    return std::get<QString>(std::move(input));
}

} // namespace marvola::cli

// marvola-cli: the song notation tools from the shell. Every command prints
// compact JSON on standard output; unusable input gives one line on standard
// error and exit code 2.

#include "cli/chordpro_json.h"
#include "cli/cli_input.h"
#include "core/chordpro/chordpro_parser.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <map>

using namespace marvola;
using namespace marvola::cli;

namespace {

constexpr int exitUsage = 2;
constexpr int exitInput = 2;

const char *const usageText =
    "usage: marvola-cli COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  tokens FILE   print the ChordPro tokens of FILE as JSON\n"
    "  parse FILE    print the parsed ChordPro document of FILE as JSON\n"
    "\n"
    "FILE is a path, or - for standard input; it must be UTF-8 text.\n";

int fail(const QString &message, int code)
{
    std::fprintf(stderr, "marvola-cli: %s\n", message.toLocal8Bit().constData());
    return code;
}

void printJson(const Json &json)
{
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

using Command = std::function<int(const QStringList &)>;

// Commands that take exactly one FILE argument and print one JSON value.
Command fileCommand(std::function<Json(const QString &)> render)
{
    return [render = std::move(render)](const QStringList &args) {
        if (args.size() != 1)
            return fail(QStringLiteral("expected exactly one FILE argument (a path or -)"), exitUsage);
        auto input = readUtf8Input(args.front());
        if (auto *error = std::get_if<InputError>(&input))
            return fail(error->message, exitInput);
        printJson(render(std::get<QString>(input)));
        return 0;
    };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);

    static const ChordProTokenizer tokenizer;
    static const ChordProParser parser;

    const std::map<QString, Command> commands = {
        {QStringLiteral("tokens"), fileCommand([](const QString &text) { return toJson(tokenizer.tokenize(text)); })},
        {QStringLiteral("parse"), fileCommand([](const QString &text) { return toJson(parser.parse(text)); })},
    };

    if (args.isEmpty())
        return fail(QStringLiteral("no command given (try marvola-cli help)"), exitUsage);
    const QString name = args.takeFirst();
    if (name == u"help" || name == u"--help" || name == u"-h") {
        std::fputs(usageText, stdout);
        return 0;
    }
    const auto command = commands.find(name);
    if (command == commands.end())
        return fail(QStringLiteral("unknown command '%1' (try marvola-cli help)").arg(name), exitUsage);
    return command->second(args);
}

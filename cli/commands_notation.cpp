/*
 * Prints the tokens or the parsed document of one ChordPro file as JSON, to show what the notation
 * code makes of it.
 */
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "core/chordpro/chordpro_parser.h"

namespace marvola::cli {

namespace {

// Takes no options, so an argument such as "--x" is passed on as a path. The callers add no
// message of their own when nothing comes back.
std::optional<QString> singleFile(const QStringList &args)
{
    if (args.size() != 1) {
        fail(QStringLiteral("expected exactly one FILE argument (a path or -)"), exitUsage);
        return std::nullopt;
    }
    return readFileArgument(args.front());
}

} // namespace

int runTokens(const QStringList &args)
{
    const std::optional<QString> text = singleFile(args);
    if (!text)
        return exitInput;
    static const ChordProTokenizer tokenizer;
    printJson(toJson(tokenizer.tokenize(*text)));
    return 0;
}

int runParse(const QStringList &args)
{
    const std::optional<QString> text = singleFile(args);
    if (!text)
        return exitInput;
    static const ChordProParser parser;
    printJson(toJson(parser.parse(*text)));
    return 0;
}

} // namespace marvola::cli

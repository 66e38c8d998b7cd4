/*
 * Implements the commands for chord meaning, key detection and transposition, on a set of parser
 * and theory objects shared by all three. Arguments are checked before a file is read, so a bad
 * option never consumes standard input. The chord and key commands print JSON; the transpose
 * command prints the song text itself with only the chords replaced.
 */
#include "cli/cli_common.h"
#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/music_json.h"
#include "core/chordpro/chordpro_parser.h"
#include "core/music_theory/chord_key_detector.h"
#include "core/music_theory/chord_transposer.h"

namespace marvola::cli {

namespace {

const ChordProParser parser;
const ChordSymbolParser chordParser;
const ChordTransposer transposer;
const ChordKeyDetector detector;

// A missing option counts as "auto". An unknown name is reported here, so callers only return
// exitUsage.
std::optional<AccidentalPreference> preferenceOption(const ParsedOptions &options)
{
    const QString name = options.values.value(QStringLiteral("prefer"), QStringLiteral("auto"));
    const auto preference = accidentalPreferenceFromName(name);
    if (!preference)
        fail(QStringLiteral("--prefer takes auto, sharps or flats, not '%1'").arg(name), exitUsage);
    return preference;
}

// Call this only when the option is present: an absent one reads as empty text, which is not a
// number and would be reported as a wrong value.
std::optional<int> semitonesOption(const ParsedOptions &options, const QString &name)
{
    const auto semitones = parseIntArgument(options.values.value(name));
    if (!semitones)
        fail(QStringLiteral("--%1 takes a whole number of semitones, not '%2'").arg(name, options.values.value(name)),
             exitUsage);
    return semitones;
}

} // namespace

int runChord(const QStringList &args)
{
    QString error;
    const auto options = parseOptions(args, {QStringLiteral("transpose"), QStringLiteral("prefer")}, error);
    if (!options)
        return fail(error, exitUsage);
    if (options->positional.isEmpty())
        return fail(QStringLiteral("usage: marvola-cli chord [--transpose N] [--prefer P] [--] TEXT..."), exitUsage);
    const auto preference = preferenceOption(*options);
    if (!preference)
        return exitUsage;
    // Empty means that no transposition was asked for. That differs from 0, which still adds a
    // "transposed" entry to each result.
    std::optional<int> semitones;
    if (options->values.contains(QStringLiteral("transpose"))) {
        semitones = semitonesOption(*options, QStringLiteral("transpose"));
        if (!semitones)
            return exitUsage;
    }

    Json result = Json::array();
    // One array element per argument, in the given order, so a caller can match results to texts
    // by position.
    for (const QString &text : options->positional) {
        const ChordSymbol symbol = chordParser.parse(text);
        Json json = toJson(symbol);
        // The view points into a temporary that lives until the end of this statement, so it must
        // be converted here and not be kept.
        if (semitones)
            json["transposed"] = toUtf8(transposer.transposeSymbol(text, *semitones, *preference).view());
        result.push_back(std::move(json));
    }
    printJson(result);
    return 0;
}

int runKey(const QStringList &args)
{
    QString error;
    const auto options = parseOptions(args, {QStringLiteral("manual")}, error);
    if (!options)
        return fail(error, exitUsage);
    if (options->positional.size() != 1)
        return fail(QStringLiteral("usage: marvola-cli key FILE [--manual KEY]"), exitUsage);
    const std::optional<QString> text = readFileArgument(options->positional.front());
    if (!text)
        return exitInput;

    const ChordProDocument document = parser.parse(*text);
    // Stays empty without --manual, so the detector can tell "no key given" from a given text.
    std::optional<QString> manual;
    if (options->values.contains(QStringLiteral("manual")))
        manual = options->values.value(QStringLiteral("manual"));
    const auto resolved = detector.resolve(document, manual);

    Json json = Json::object();
    // Two things can be absent: a resolved key, and a detection behind it. The candidates are
    // scored only when there is a detection to print them with.
    if (resolved && resolved->detection)
        json["detection"] = toJson(*resolved->detection, detector.scoreCandidates(document));
    else
        json["detection"] = nullptr;
    json["resolved"] = resolved ? toJson(*resolved) : Json(nullptr);
    printJson(json);
    return 0;
}

int runTranspose(const QStringList &args)
{
    QString error;
    const auto options = parseOptions(args, {QStringLiteral("by"), QStringLiteral("prefer")}, error);
    if (!options)
        return fail(error, exitUsage);
    if (options->positional.size() != 1 || !options->values.contains(QStringLiteral("by")))
        return fail(QStringLiteral("usage: marvola-cli transpose FILE --by N [--prefer P]"), exitUsage);
    const auto semitones = semitonesOption(*options, QStringLiteral("by"));
    if (!semitones)
        return exitUsage;
    const auto preference = preferenceOption(*options);
    if (!preference)
        return exitUsage;
    const std::optional<QString> text = readFileArgument(options->positional.front());
    if (!text)
        return exitInput;

    // Splice each changed chord's new lexeme over its range; all else is copied as is.
    const ChordProDocument document = parser.parse(*text);
    const ChordProDocument moved = transposer.transposeDocument(document, *semitones, *preference);
    QString output;
    // An eighth of spare room for names that grow, as C to C#: 800 characters reserve 900. It is
    // only a hint; longer output still fits.
    output.reserve(text->size() + text->size() / 8);
    // Offset in the original text up to which everything has been written. The loop relies on
    // token ranges that refer to that text, in rising order and without overlap; otherwise the
    // length `start - copied` would be negative.
    qsizetype copied = 0;
    for (const ChordProSection &section : moved.sections()) {
        for (const ChordProLine &line : section.lines()) {
            for (const ChordToken &token : line.chordTokens()) {
                // With "[C]la" moved by 2 and a token range of 1 to 2, this adds "[" and then "D"
                // and sets `copied` to 2; the tail "]la" completes "[D]la".
                const qsizetype start = token.range().start().offset();
                output += QStringView(*text).sliced(copied, start - copied);
                output += token.lexeme();
                copied = token.range().end().offset();
            }
        }
    }
    // Adds what follows the last chord; for a song without chords that is the whole text.
    output += QStringView(*text).sliced(copied);
    printText(output);
    return 0;
}

} // namespace marvola::cli

// marvola-cli convert: chord sheets and newer-syntax ChordPro into classic ChordPro.

#include "app/data/local/song_import.h"
#include "cli/cli_common.h"
#include "cli/cli_input.h"
#include "cli/commands.h"
#include "core/chord_sheet/song_text_conversion.h"

namespace marvola::cli {

int runConvert(const QStringList &args)
{
    if (args.size() != 1 || (args.front().startsWith(u'-') && args.front() != u"-"))
        return fail(QStringLiteral("usage: marvola-cli convert FILE"), exitUsage);
    // Sheets copied from web pages and mails are often not UTF-8: read them as import does.
    auto input = readChordProInput(args.front());
    if (const auto *problem = std::get_if<InputError>(&input))
        return fail(problem->message, exitInput);
    const ChordProInput &read = std::get<ChordProInput>(input);
    if (read.encodingName != utf8EncodingName)
        note(QStringLiteral("read as %1").arg(read.encodingName));
    const SongTextConversion result = convertSongText(read.text);
    switch (result.format) {
    case SongTextFormat::chordSheet: note(QStringLiteral("read as a chord sheet")); break;
    case SongTextFormat::newerChordPro: note(QStringLiteral("read as ChordPro in the newer syntax")); break;
    case SongTextFormat::classicChordPro: note(QStringLiteral("already classic ChordPro; unchanged")); break;
    }
    for (const ConversionNote &conversionNote : result.conversion.notes)
        note(conversionNote.text());
    printText(result.conversion.chordPro);
    return 0;
}

} // namespace marvola::cli

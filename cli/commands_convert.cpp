// marvola-cli convert: chord sheets and newer-syntax ChordPro into classic ChordPro.

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "core/chord_sheet/song_text_conversion.h"

namespace marvola::cli {

int runConvert(const QStringList &args)
{
    if (args.size() != 1 || (args.front().startsWith(u'-') && args.front() != u"-"))
        return fail(QStringLiteral("usage: marvola-cli convert FILE"), exitUsage);
    const std::optional<QString> text = readFileArgument(args.front());
    if (!text)
        return exitInput;
    const SongTextConversion result = convertSongText(*text);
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

// Chord-sheet conversion and the classic rewrite on any text: no crash, and a
// converted sheet always parses without errors (the escaping holds).

#include "core/chord_sheet/song_text_conversion.h"
#include "core/chordpro/chordpro_parser.h"

#include <cstdint>
#include <cstdlib>

using namespace marvola;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ChordProParser parser;

    // Half the inputs as UTF-8, half as raw UTF-16 so lone surrogates get in too.
    QString text;
    if (size > 0 && (data[0] & 1))
        text = QString(reinterpret_cast<const QChar *>(data + 1), qsizetype((size - 1) / 2));
    else
        text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const ChordSheetConversion sheet = convertChordSheetToChordPro(text);
    require(!parser.parse(sheet.chordPro).hasErrors());

    // A text that needs nothing comes back unchanged, and a rewrite is final.
    const Conversion rewritten = rewriteToClassicChordPro(text);
    require(rewriteToClassicChordPro(rewritten.chordPro).chordPro == rewritten.chordPro);
    if (rewritten.notes.isEmpty() && rewritten.chordPro == text)
        require(convertSongText(text).format != SongTextFormat::newerChordPro);
    return 0;
}

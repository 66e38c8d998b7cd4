// Chord-sheet import: a pasted or imported sheet is converted once, before
// the preview opens, so a long one must still feel instant.

#include "bench/song_generator.h"
#include "core/chord_sheet/chords_over_lyrics.h"
#include "core/chord_sheet/song_text_conversion.h"
#include "core/chordpro/chordpro_parser.h"

#include <benchmark/benchmark.h>

#include <QRegularExpression>
#include <QStringList>

using namespace marvola;
using namespace marvola::bench;

namespace {

// A generated song written out as chords over lyrics, cut to `lines` lines.
QString chordSheetOfLines(int lines)
{
    static const ChordProParser parser;
    int songLines = lines;
    QStringList sheet;
    do {
        sheet = renderChordsOverLyrics(parser.parse(generateSong(songLines, 3))).split(u'\n');
        songLines += lines / 4;
    } while (sheet.size() < lines);
    return sheet.mid(0, lines).join(u'\n') + u'\n';
}

void BM_ConvertChordSheet500Lines(benchmark::State &state)
{
    const QString sheet = chordSheetOfLines(500);
    for (auto _ : state) {
        ChordSheetConversion conversion = convertChordSheetToChordPro(sheet);
        benchmark::DoNotOptimize(conversion);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * utf8Size(sheet));
}
BENCHMARK(BM_ConvertChordSheet500Lines)->Unit(benchmark::kMicrosecond);

// What Import does: tell the format (a parse), then convert.
void BM_DetectAndConvertChordSheet500Lines(benchmark::State &state)
{
    const QString sheet = chordSheetOfLines(500);
    for (auto _ : state) {
        SongTextConversion conversion = convertSongText(sheet);
        benchmark::DoNotOptimize(conversion);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * utf8Size(sheet));
}
BENCHMARK(BM_DetectAndConvertChordSheet500Lines)->Unit(benchmark::kMicrosecond);

// A 500-line song in the newer syntax: every section start carries a label attribute.
void BM_RewriteNewerSyntax500Lines(benchmark::State &state)
{
    QString song = generateSong(500, 4);
    song.replace(QRegularExpression(QStringLiteral(R"(\{start_of_(\w+): ([^}]*)\})")),
                 QStringLiteral("{start_of_\\1 label=\"\\2\"}"));
    for (auto _ : state) {
        Conversion conversion = rewriteToClassicChordPro(song);
        benchmark::DoNotOptimize(conversion);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * utf8Size(song));
}
BENCHMARK(BM_RewriteNewerSyntax500Lines)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

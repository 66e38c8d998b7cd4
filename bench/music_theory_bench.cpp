// Chord parsing, transposition and key detection run on every layout of the
// reader and on every keystroke of the editor.

#include "bench/song_generator.h"
#include "core/chordpro/chordpro_parser.h"
#include "core/music_theory/chord_key_detector.h"
#include "core/music_theory/chord_transposer.h"

#include <benchmark/benchmark.h>

using namespace marvola;
using namespace marvola::bench;

namespace {

// Shared by the benchmarks and built before main runs, so their construction is never timed.
const ChordSymbolParser chordParser;
const ChordTransposer transposer;
const ChordKeyDetector detector;

// A mix like real charts: mostly plain triads and sevenths, some slash chords,
// extensions and the odd unknown or no-chord marking.
const QStringList chordMix = {"G",     "D/F#", "Em",    "C",      "Am7",   "Dsus4",   "Bm",      "F#m7b5",
                              "Cmaj7", "E7",   "A",     "Bb",     "G/B",   "Cadd9",   "D7sus4",  "Ebdim7",
                              "C#m",   "N.C.", "F",     "Gm7",    "A7b9",  "(Em)",    "Bb/D",    "H7",
                              "Abmaj7", "C5",  "Dm",    "E",      "F#",    "Bbm6",    "G13",     "Caug"};

void BM_ParseChordSymbols(benchmark::State &state)
{
    for (auto _ : state) {
        for (const QString &text : chordMix) {
            ChordSymbol symbol = chordParser.parse(text);
            benchmark::DoNotOptimize(symbol);
        }
    }
    // One pass parses the 32 chords of the mix, so items per second means chords per second, not
    // passes.
    state.SetItemsProcessed(int64_t(state.iterations()) * chordMix.size());
}
BENCHMARK(BM_ParseChordSymbols);

// Parses the song on the first call and returns the same document afterwards. The benchmarks call
// it before their loops, which keeps parsing out of their times, and the const reference keeps one
// benchmark from altering the input of the next.
const ChordProDocument &song500()
{
    static const ChordProDocument document = ChordProParser().parse(generateSong(500, 2));
    return document;
}

void BM_Transpose500LineSongBy3(benchmark::State &state)
{
    const ChordProDocument &document = song500();
    for (auto _ : state) {
        // The result goes into a new document and the source stays as it was, so each pass moves
        // the same chords up by 3 and the steps do not add up to 6, 9 and so on.
        ChordProDocument moved = transposer.transposeDocument(document, 3, AccidentalPreference::automatic);
        benchmark::DoNotOptimize(moved);
    }
}
BENCHMARK(BM_Transpose500LineSongBy3);

// The counterpart to the run above with a shift of 0: the gap between the two shows what actually
// moving the chords costs.
void BM_Transpose500LineSongBy0(benchmark::State &state)
{
    const ChordProDocument &document = song500();
    for (auto _ : state) {
        ChordProDocument same = transposer.transposeDocument(document, 0, AccidentalPreference::automatic);
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(BM_Transpose500LineSongBy0);

void BM_DetectKey500LineSong(benchmark::State &state)
{
    const ChordProDocument &document = song500();
    for (auto _ : state) {
        // Only detection is timed here, because the document arrives already parsed.
        auto result = detector.detect(document);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_DetectKey500LineSong);

} // namespace

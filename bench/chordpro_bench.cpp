// Parse speed: the editor re-parses the whole song on every keystroke, and the
// library parses every revision it opens.

#include "bench/song_generator.h"
#include "core/chordpro/chordpro_parser.h"

#include <benchmark/benchmark.h>

#include <QStringList>

using namespace marvola;
using namespace marvola::bench;

namespace {

// Built once at file scope and shared, so constructing the parser or the tokenizer is not part of
// any timing below.
const ChordProParser parser;
const ChordProTokenizer tokenizer;

// Tries 10 lines, then 11, 12 and so on with the same seed, and returns the first song that
// reaches the size, so the result may run slightly over but not under.
QString songOfSize(qsizetype bytes)
{
    int lines = 10;
    QString song = generateSong(lines, 7);
    while (utf8Size(song) < bytes)
        song = generateSong(++lines, 7);
    return song;
}

qsizetype totalUtf8Size(const QStringList &songs)
{
    qsizetype bytes = 0;
    for (const QString &song : songs)
        bytes += utf8Size(song);
    return bytes;
}

void parseOne(benchmark::State &state, const QString &song)
{
    // Measured before the loop, so counting UTF-8 bytes costs no benchmark time.
    const qsizetype bytes = utf8Size(song);
    for (auto _ : state) {
        // The document lives for one pass, so the time includes freeing it as well as building it.
        ChordProDocument document = parser.parse(song);
        benchmark::DoNotOptimize(document);
    }
    // The library wants the total over the whole run: 1,000 passes over 5,120 bytes are reported
    // as 5,120,000 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_ParseTypicalSong(benchmark::State &state)
{
    parseOne(state, generateSong(60, 1));
}
BENCHMARK(BM_ParseTypicalSong);

void BM_Parse500LineSong(benchmark::State &state)
{
    parseOne(state, generateSong(500, 2));
}
BENCHMARK(BM_Parse500LineSong);

// The editor's case: the same 5 KB song parsed again after each keystroke.
void BM_Reparse5KBSong(benchmark::State &state)
{
    parseOne(state, songOfSize(5 * 1024));
}
BENCHMARK(BM_Reparse5KBSong)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_ParseCorpus1MB(benchmark::State &state)
{
    const QStringList corpus = generateCorpus(1024 * 1024, 100);
    // The rate is based on the size actually generated, not on the 1 MB asked for.
    const qsizetype bytes = totalUtf8Size(corpus);
    for (auto _ : state) {
        for (const QString &song : corpus) {
            ChordProDocument document = parser.parse(song);
            benchmark::DoNotOptimize(document);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    // A plain count, not a rate: the time of one pass divided by it gives the average per song.
    state.counters["songs"] = double(corpus.size());
}
BENCHMARK(BM_ParseCorpus1MB)->Unit(benchmark::kMillisecond);

void BM_TokenizeCorpus1MB(benchmark::State &state)
{
    const QStringList corpus = generateCorpus(1024 * 1024, 100);
    const qsizetype bytes = totalUtf8Size(corpus);
    for (auto _ : state) {
        for (const QString &song : corpus) {
            QList<ChordProToken> tokens = tokenizer.tokenize(song);
            benchmark::DoNotOptimize(tokens);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_TokenizeCorpus1MB)->Unit(benchmark::kMillisecond);

} // namespace

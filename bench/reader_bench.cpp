// Laying out, paginating and repainting songs: the reader does this on every
// zoom step, window resize and performance-setting change.

#include "app/core/platform/preferences_store.h"
#include "app/features/reader/reader_content.h"
#include "bench/song_generator.h"
#include "core/chordpro/chordpro_parser.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QScrollBar>

using namespace marvola;
using namespace marvola::bench;

namespace {

// The key text is the song's own key from its metadata, so the view is set up without a
// performance key.
SongViewInput inputFor(const QString &text, double scale)
{
    SongViewInput input;
    input.document = ChordProParser().parse(text);
    input.keyText = input.document.metadata().key();
    input.textScale = scale;
    return input;
}

// Shared by the two zoom levels. Parsing and page geometry are done once up front, and the loop
// covers laying out the blocks, measuring them and dividing them into pages.
void layoutAndPaginate(benchmark::State &state, double scale)
{
    const SongViewInput input = inputFor(generateSong(500, 2), scale);
    const PageGeometry geometry = pageGeometry(1280, 720);
    for (auto _ : state) {
        // A new renderer on each pass, so no layout held by an earlier one can shorten the work.
        SongBlockRenderer renderer(input, ReaderTheme::light());
        QHash<qsizetype, double> heights;
        // Pagination looks heights up by block index, so every block is measured first, at the
        // content width of the page.
        for (qsizetype i = 0; i < renderer.blocks().size(); ++i)
            heights.insert(i, renderer.height(i, geometry.contentWidth));
        ReaderPages pages = paginateBlocks(renderer.blocks(), heights, geometry.pageHeight);
        benchmark::DoNotOptimize(pages);
    }
}

void BM_LayoutAndPaginate500LinesZoom100(benchmark::State &state)
{
    layoutAndPaginate(state, 1.0);
}
BENCHMARK(BM_LayoutAndPaginate500LinesZoom100)->Unit(benchmark::kMillisecond);

void BM_LayoutAndPaginate500LinesZoom175(benchmark::State &state)
{
    layoutAndPaginate(state, 1.75);
}
BENCHMARK(BM_LayoutAndPaginate500LinesZoom175)->Unit(benchmark::kMillisecond);

void BM_RepaintOnePage(benchmark::State &state)
{
    // Built once outside the loop, unlike in layoutAndPaginate, so that painting is what gets
    // measured.
    SongBlockRenderer renderer(inputFor(generateSong(500, 2), 1.0), ReaderTheme::light());
    const PageGeometry geometry = pageGeometry(1280, 720);
    QHash<qsizetype, double> heights;
    for (qsizetype i = 0; i < renderer.blocks().size(); ++i)
        heights.insert(i, renderer.height(i, geometry.contentWidth));
    const ReaderPages pages = paginateBlocks(renderer.blocks(), heights, geometry.pageHeight);
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        double y = 10;
        // Takes a page from the middle of the song: of 9 pages it is index 4, the fifth. A page is
        // a list of block indices.
        for (qsizetype block : pages[pages.size() / 2]) {
            renderer.paint(painter, block, QPointF(geometry.sidePadding, y), geometry.contentWidth);
            // Blocks are stacked by hand: the next one starts below this one's height plus its
            // spacing. The height was measured at the same width that paint is given, and the two
            // must stay equal or blocks would overlap or drift apart.
            y += heights.value(block) + renderer.blocks()[block].spacingAfter;
        }
    }
}
BENCHMARK(BM_RepaintOnePage)->Unit(benchmark::kMillisecond);

// A zoom step on the reader screen, up to the first painted frame.
void BM_ZoomStepTypicalSong(benchmark::State &state)
{
    // The preferences stay in memory, so no settings file is read or written. The objects the
    // screen relies on are declared before it and so outlive it.
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    ReaderInputs inputs;
    inputs.document = ChordProParser().parse(generateSong(60, 1));
    ReaderContent screen(inputs, ReaderPreferences(), store, QStringLiteral("bench"));
    screen.resize(1280, 720);
    // Must be set before show(): the widget then counts as shown and is laid out, but no window
    // appears.
    screen.setAttribute(Qt::WA_DontShowOnScreen);
    screen.show();
    QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
    double step = 0.1;
    for (auto _ : state) {
        screen.zoomBy(step);
        // Sends the zoom back and forth so that it does not stick at one end: at 1.7 or more the
        // next step is -0.1, at 0.8 or less it is +0.1, and in between the direction is kept.
        step = screen.preferences().vertical().zoom() >= 1.7 ? -0.1 : screen.preferences().vertical().zoom() <= 0.8 ? 0.1 : step;
        screen.render(&frame);
    }
}
BENCHMARK(BM_ZoomStepTypicalSong)->Unit(benchmark::kMillisecond);

// One auto-scroll frame of a long song: the clock moves a frame on, the
// scroller moves the view, and the visible part is painted again.
void BM_AutoScrollFrame(benchmark::State &state)
{
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    // Time moves only when the loop advances it, so the scroll distance of a frame does not depend
    // on how fast the machine is. The inputs keep a pointer to the clock, so it must outlive the
    // screen.
    ManualClock clock(Timestamp::fromMicrosecondsSinceEpoch(1'700'000'000'000'000));
    ReaderInputs inputs;
    inputs.document = ChordProParser().parse(generateSong(500, 2));
    inputs.clock = &clock;
    ReaderContent screen(inputs, ReaderPreferences(), store, QStringLiteral("bench"));
    screen.resize(1280, 720);
    screen.setAttribute(Qt::WA_DontShowOnScreen);
    screen.show();
    QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
    QScrollBar *bar = screen.verticalReader()->verticalScrollBar();
    // Scrolling is switched on once before the loop, and the ticks below then drive it.
    screen.toggleAutoScroll();
    for (auto _ : state) {
        // 16,667 microseconds is one frame at 60 per second. The clock has to move before the
        // tick, or the scroller would see no time gone by.
        clock.advanceMicroseconds(16'667);
        screen.autoScroller()->tick();
        if (bar->value() >= bar->maximum()) {
            // Round again from the top: the end holds the scroll.
            screen.toggleAutoScroll();
            // The view is moved back between the two toggles, so scrolling starts afresh from the
            // top. The timer keeps running here, so a pass that wraps round includes this work.
            bar->setValue(0);
            screen.toggleAutoScroll();
        }
        screen.render(&frame);
    }
}
BENCHMARK(BM_AutoScrollFrame)->Unit(benchmark::kMillisecond);

} // namespace

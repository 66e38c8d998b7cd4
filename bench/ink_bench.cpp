// Ink over the song: a full repaint of a page covered in strokes, and the
// time from one pointer move to the end of the repaint it causes (what a
// pen's latency on screen is made of).

#include "app/core/platform/preferences_store.h"
#include "app/features/reader/reader_content.h"
#include "app/features/reader/reader_ink_layer.h"
#include "bench/song_generator.h"
#include "core/chordpro/chordpro_parser.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QResizeEvent>

#include <cmath>

using namespace marvola;
using namespace marvola::bench;

namespace {

// Wavy strokes of 40 points each, spread over the whole layer.
QList<PerformanceAnnotation> randomStrokes(int count, double drawnAt)
{
    QRandomGenerator random(7);
    QList<PerformanceAnnotation> annotations;
    for (int i = 0; i < count; ++i) {
        const double x0 = random.bounded(0.8), y0 = random.bounded(0.95);
        nlohmann::ordered_json points = nlohmann::ordered_json::array();
        for (int p = 0; p < 40; ++p) {
            const double x = x0 + p * 0.005;
            const double y = std::clamp(y0 + 0.02 * std::sin(p * 0.4), 0.0, 1.0);
            points.push_back({{"x", x}, {"y", y}});
        }
        PerformanceAnnotationFields fields;
        fields.id = QStringLiteral("ink-%1").arg(i);
        fields.organizationId = QStringLiteral("org");
        fields.songRevisionLocalId = QStringLiteral("rev");
        fields.ownerUserId = QStringLiteral("me");
        fields.kind = AnnotationKind::ink;
        fields.anchorType = AnnotationAnchorType::page;
        fields.anchorData = {{"semantic_position", drawnAt}};
        fields.payload = {{"strokes", nlohmann::ordered_json::array({{{"points", points}}})}};
        fields.layoutFingerprint = QStringLiteral("bench");
        fields.createdAt = fields.updatedAt = Timestamp::now();
        annotations.append(PerformanceAnnotation(std::move(fields)));
    }
    return annotations;
}

// state.range(0): 0 repaints the same strokes (a redraw, a scroll step);
// 1 gets a list with one more stroke before every frame (a stroke saved);
// 2 gets a new layout before every frame (a resize), so every stroke is
// stroked and rasterised anew.
void BM_InkRepaintPageWith200Strokes(benchmark::State &state)
{
    const int change = int(state.range(0));
    ReaderInkLayer layer;
    layer.resize(1280, 800);
    ReaderInkLayer::Inputs inputs;
    inputs.active = true;
    const QList<PerformanceAnnotation> strokes = randomStrokes(201, 0.0);
    const QList<PerformanceAnnotation> lists[] = {strokes.mid(0, 200), strokes};
    inputs.annotations = lists[0];
    inputs.document = ChordProParser().parse(generateSong(60, 1));
    inputs.modeName = QStringLiteral("horizontalPages");
    layer.setInputs(inputs);
    if (layer.shownStrokes().size() != 200)
        state.SkipWithError("not every stroke is shown");
    QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
    int frames = 0;
    for (auto _ : state) {
        ++frames;
        if (change == 1) {
            inputs.annotations = lists[frames % 2];
            layer.setInputs(inputs);
        } else if (change == 2) {
            // The layer is not shown, so its resize is delivered by hand.
            const QSize size(frames % 2 ? 1281 : 1280, 800);
            QResizeEvent resized(size, layer.size());
            layer.resize(size);
            QApplication::sendEvent(&layer, &resized);
        }
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        layer.paintInk(painter, frame.rect());
    }
}
BENCHMARK(BM_InkRepaintPageWith200Strokes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Counts the layer's paint events, so the benchmark knows each move was painted.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void sendMouse(QWidget *widget, QEvent::Type type, QPointF position, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Marks kept in memory: the benchmark measures drawing, not storage.
class MemoryAnnotations final : public AnnotationRepository {
public:
    QList<PerformanceAnnotation> listForRevision(const QString &, const std::optional<QString> &) override
    {
        return marks;
    }
    std::optional<PerformanceAnnotation> getById(const QString &) override { return std::nullopt; }
    void save(const PerformanceAnnotation &annotation) override { marks.append(annotation); }
    void softDelete(const QString &, Timestamp) override {}

    QList<PerformanceAnnotation> marks;
};

void BM_InkPointToScreen(benchmark::State &state)
{
    // The whole reader at 1280 x 800 over a long song with some strokes shown:
    // a move is painted by the layer and the song under its dirty rectangle.
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    ReaderInputs inputs;
    inputs.document = ChordProParser().parse(generateSong(120, 3));
    MemoryAnnotations annotations;
    annotations.marks = randomStrokes(int(state.range(0)), 0.0);
    inputs.annotations.repository = &annotations;
    inputs.annotations.scope = ReaderAnnotationScope{QStringLiteral("org"), QStringLiteral("rev"), std::nullopt,
                                                     std::nullopt, std::nullopt, QStringLiteral("me"), false};
    ReaderContent reader(inputs, ReaderPreferences(), store, "bench");
    reader.resize(1280, 800);
    reader.setAttribute(Qt::WA_DontShowOnScreen);
    reader.show();
    reader.toggleAnnotationPalette();
    reader.setAnnotationTool(ReaderAnnotationTool::ink);
    QCoreApplication::processEvents();
    ReaderInkLayer *layer = reader.inkLayer();
    PaintCounter counter;
    layer->installEventFilter(&counter);

    const int strokeLength = 300; // points before the pen is lifted and put down again
    int step = 0;
    sendMouse(layer, QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton);
    for (auto _ : state) {
        if (++step % strokeLength == 0) {
            state.PauseTiming();
            sendMouse(layer, QEvent::MouseButtonRelease, QPointF(100, 100), Qt::NoButton);
            QCoreApplication::processEvents();
            sendMouse(layer, QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton);
            QCoreApplication::processEvents();
            counter.paints = 0;
            state.ResumeTiming();
        }
        const int i = step % strokeLength;
        const QPointF position(100 + 3.5 * i, 100 + 120 * std::sin(i * 0.05) + 0.8 * i);
        const int before = counter.paints;
        sendMouse(layer, QEvent::MouseMove, position, Qt::LeftButton);
        QCoreApplication::processEvents(); // delivers the update: repaint and flush of the dirty rectangle
        if (counter.paints == before) {
            state.SkipWithError("a move was not painted");
            break;
        }
    }
    sendMouse(layer, QEvent::MouseButtonRelease, QPointF(100, 100), Qt::NoButton);
}
BENCHMARK(BM_InkPointToScreen)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

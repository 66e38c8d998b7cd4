// Ink over the song: which strokes show where, drawing, erasing, passing
// taps through, scrolling from the layer, and how ink looks on the reader.

#include "app/core/platform/preferences_store.h"
#include "app/features/reader/reader_content.h"
#include "app/features/reader/reader_ink_layer.h"
#include "in_memory_annotation_repository.h"
#include "core/chordpro/chordpro_parser.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

using namespace marvola;

namespace {

// The default text is one short line with two chords. inputsFor() relies on it so that every layer
// gets the same document, and therefore the same fingerprint at the same size.
ChordProDocument song(const QString &text = QStringLiteral("{title: Ink}\n[G]Amazing [C]grace"))
{
    return ChordProParser().parse(text);
}

// Returns a null string when the fixture cannot be opened, so a wrong path shows up later as an
// empty song, not as an error here.
QString sampleSong()
{
    QFile file(QStringLiteral(MARVOLA_FIXTURES_DIR "/../../assets/test/fixtures/chordpro/"
                              "01_sections_adjacent_chords_unicode.cho"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Builds an annotation that holds a single ink stroke. The points are fractions of the layer's
// width and height, and `drawnAt` is the reading position the stroke belongs to. Without
// `setlistItem` the annotation counts as a library one, which the layer shows whatever its
// fingerprint; with one, the fingerprint must match the current layout.
PerformanceAnnotation inkAnnotation(const QString &id, const QList<QPointF> &points, double drawnAt,
                                    const QString &fingerprint, std::optional<QString> setlistItem = std::nullopt)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QPointF &p : points)
        list.push_back({{"x", p.x()}, {"y", p.y()}});
    PerformanceAnnotationFields fields;
    fields.id = id;
    fields.organizationId = QStringLiteral("org");
    fields.songRevisionLocalId = QStringLiteral("rev");
    fields.setlistItemLocalId = std::move(setlistItem);
    fields.ownerUserId = QStringLiteral("me");
    fields.kind = AnnotationKind::ink;
    fields.anchorType = AnnotationAnchorType::page;
    fields.anchorData = {{"semantic_position", drawnAt}};
    // The brace depth matters, because nlohmann turns a list of name and value pairs into an
    // object. The explicit array() holds one element, the object with "points", so the payload
    // reads as a list of one stroke.
    fields.payload = {{"strokes", nlohmann::ordered_json::array({{{"points", list}}})}};
    fields.layoutFingerprint = fingerprint;
    fields.createdAt = fields.updatedAt = Timestamp::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
    return PerformanceAnnotation(std::move(fields));
}

// What the reader needs to offer annotations (and so its ink layer) over `repository`.
ReaderAnnotationInputs annotationsIn(AnnotationRepository &repository)
{
    // Only the address of the repository is kept, so it has to outlive the reader. The tests
    // declare it before the ReaderContent for that reason. The organization, revision and user ids
    // are the ones inkAnnotation() writes, so saved strokes fall inside this scope.
    ReaderAnnotationInputs annotations;
    annotations.repository = &repository;
    annotations.scope = ReaderAnnotationScope{QStringLiteral("org"), QStringLiteral("rev"), std::nullopt, std::nullopt,
                                              std::nullopt, QStringLiteral("me"), false};
    return annotations;
}

// A horizontal stroke across the middle of an 800 x 600 layer: (100,300) to (300,300).
QList<QPointF> middleLine()
{
    return {QPointF(0.125, 0.5), QPointF(0.375, 0.5)};
}

// Delivers the event straight to `widget` without a hit test, so the position may lie outside it.
// `buttons` is the state after the event: a release passes Qt::NoButton. A move carries no button
// of its own, as Qt reports it.
void sendMouse(QWidget *widget, QEvent::Type type, QPointF position, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Counts the presses that reach it.
class PressTarget : public QWidget {
public:
    using QWidget::QWidget;
    QList<QPoint> presses;

protected:
    // Leaving out the base call keeps the event accepted, so a press on a nested target does not
    // travel on to its parent and get counted twice.
    void mousePressEvent(QMouseEvent *event) override { presses.append(event->position().toPoint()); }
};

// What the layer reported through its callbacks. `saved` and `fingerprints` grow together, so
// equal indexes belong to the same stroke. The callbacks hold this object by reference, so it must
// be alive whenever an event can reach the layer.
struct Recorded {
    QList<QList<QPointF>> saved;
    QList<QString> fingerprints;
    QStringList erased;
    QList<QPointF> scrolls;
};

// Inputs for a layer in pages mode: `scrollFactor` stays unset. The reading position of 0.4 equals
// the position most strokes here are drawn at, so they are shown without any shift unless a test
// changes it.
ReaderInkLayer::Inputs inputsFor(Recorded &recorded, QList<PerformanceAnnotation> annotations, bool eraser = false)
{
    ReaderInkLayer::Inputs inputs;
    inputs.active = true;
    inputs.eraser = eraser;
    inputs.annotations = std::move(annotations);
    inputs.document = song();
    inputs.modeName = QStringLiteral("horizontalPages");
    inputs.readingPosition = 0.4;
    inputs.scroll = [&recorded](QPointF offset) { recorded.scrolls.append(offset); };
    inputs.saveStroke = [&recorded](const QList<QPointF> &points, const QString &fingerprint) {
        recorded.saved.append(points);
        recorded.fingerprints.append(fingerprint);
    };
    inputs.erase = [&recorded](const PerformanceAnnotation &a) { recorded.erased.append(a.id()); };
    return inputs;
}

} // namespace

// QtTest runs the private slots in order, with initTestCase() first. A slot ending in _data fills
// the rows for the slot of the same name without that ending, which then runs once per row.
class TestReaderInkLayer : public QObject {
    Q_OBJECT

private slots:
    // One fixed font for every test: text widths and line breaks depend on it, and with them the
    // scroll range, the page count and the reference images.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void fingerprintHashesTheLayoutKey();
    void pagesModeShowsStrokesNearTheirPosition_data();
    void pagesModeShowsStrokesNearTheirPosition();
    void scrollModeShiftsStrokesWithTheText();
    void setlistItemStrokesNeedTheirLayout();
    void onePointStrokeIsNeitherSavedNorDrawn();
    void paintedInkFollowsChangesOfStrokeAndSize();
    void dragSavesOneNormalisedStroke();
    void eraserHitsWithin18Pixels_data();
    void eraserHitsWithin18Pixels();
    void eraserPassesTapsAwayFromInk();
    void twoFingersScrollInsteadOfDrawing();
    void wheelAndTrackpadScrollTheSong();
    void readerScrollsAndTurnsPagesForTheLayer();
    void inkOverTheSong_data();
    void inkOverTheSong();
};

// Builds the key and its hash by hand, so that a change to the format is noticed. Setlist item
// strokes are matched by this string, so another format would hide the ones already stored.
void TestReaderInkLayer::fingerprintHashesTheLayoutKey()
{
    const ChordProDocument document = song();
    // The zero characters keep neighbouring fields apart; without them "ab" + "c" and "a" + "bc"
    // would give the same key. Zoom is written with three decimals and the size in whole pixels.
    const QString key = document.parserVersion() + QChar(0) + document.source() + QChar(0)
        + QStringLiteral("verticalScroll") + QChar(0) + QStringLiteral("1.000") + QChar(0) + QStringLiteral("800x600");
    // This is 32-bit FNV-1a, but fed with UTF-16 code units instead of bytes. The unsigned type
    // matters, since the multiplication is meant to wrap at 32 bits.
    quint32 hash = 0x811C9DC5u;
    for (const QChar c : key)
        hash = (hash ^ c.unicode()) * 16777619u;
    // Base 16 without padding, so a hash with leading zeros gives a shorter fingerprint.
    const QString expected = QStringLiteral("reader-v1-") + QString::number(hash, 16);

    const QString fingerprint = annotationLayoutFingerprint(document, u"verticalScroll", 1.0, 800, 600);
    QCOMPARE(fingerprint, expected);
    // Rounded sizes make the same key; zoom and mode change it.
    QCOMPARE(annotationLayoutFingerprint(document, u"verticalScroll", 1.0, 799.6, 600.4), fingerprint);
    QVERIFY(annotationLayoutFingerprint(document, u"verticalScroll", 1.1, 800, 600) != fingerprint);
    QVERIFY(annotationLayoutFingerprint(document, u"horizontalPages", 1.0, 800, 600) != fingerprint);
}

void TestReaderInkLayer::pagesModeShowsStrokesNearTheirPosition_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("shown");
    // The rows close in on the limit from both sides of 0.40: a distance of 0.034 still shows the
    // stroke, 0.035 no longer does.
    QTest::newRow("same") << 0.40 << true;
    QTest::newRow("just before") << 0.366 << true;
    QTest::newRow("just after") << 0.434 << true;
    QTest::newRow("too far after") << 0.435 << false;
    QTest::newRow("too far before") << 0.365 << false;
}

void TestReaderInkLayer::pagesModeShowsStrokesNearTheirPosition()
{
    QFETCH(double, position);
    QFETCH(bool, shown);
    // The fingerprints "any" and "other" differ on purpose. A stroke without a setlist item is
    // chosen by position alone.
    const QList<PerformanceAnnotation> annotations{inkAnnotation("a", middleLine(), 0.40, "any")};
    const auto strokes = shownInkStrokes(annotations, "other", position, std::nullopt);
    QCOMPARE(strokes.size(), shown ? 1 : 0);
    if (shown)
        QCOMPARE(strokes[0].shift, 0.0);
}

void TestReaderInkLayer::scrollModeShiftsStrokesWithTheText()
{
    // Largest offset 1200 over a visible height of 600: drawn at 0.5, viewed at 0.25.
    const QList<PerformanceAnnotation> annotations{inkAnnotation("a", middleLine(), 0.5, "any")};
    // The factor is 2.0, so the whole range of positions moves the text by two layer heights. The
    // stroke is 0.25 away from the reading position, far more than pages mode allows, yet scroll
    // mode keeps it and moves it.
    const auto strokes = shownInkStrokes(annotations, "other", 0.25, 1200.0 / 600.0);
    QCOMPARE(strokes.size(), 1);
    // (0.5 - 0.25) * 2.0 = 0.5 of the layer height, positive meaning further down.
    QCOMPARE(strokes[0].shift, 0.5);
    // The hit test follows: the line drawn at y 300 is now at y 600 of a 600-pixel layer.
    QCOMPARE(inkAnnotationAt(strokes, QPointF(200, 595), QSizeF(800, 600)), std::optional<qsizetype>(0));
    QCOMPARE(inkAnnotationAt(strokes, QPointF(200, 300), QSizeF(800, 600)), std::nullopt);
}

void TestReaderInkLayer::setlistItemStrokesNeedTheirLayout()
{
    QWidget host;
    auto *layer = new ReaderInkLayer(&host);
    layer->resize(800, 600);
    // The window never appears, but Qt treats it as visible. That makes resize() deliver its
    // resize event at once; for a hidden widget Qt holds it back until the widget is shown.
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    Recorded recorded;
    layer->setInputs(inputsFor(recorded, {}));
    // Taken from the layer itself at 800 x 600, so the "item" stroke below matches the current
    // layout while "library" deliberately does not.
    const QString drawnOn = layer->fingerprint();
    layer->setInputs(inputsFor(recorded, {inkAnnotation("item", middleLine(), 0.4, drawnOn, QStringLiteral("item-1")),
                                          inkAnnotation("library", middleLine(), 0.4, "elsewhere")}));
    QCOMPARE(layer->shownStrokes().size(), 2);

    layer->resize(900, 600); // a window resize: a new layout
    QVERIFY(layer->fingerprint() != drawnOn);
    QCOMPARE(layer->shownStrokes().size(), 1);
    // The shown list is a filtered one, so its indexes are not those of the annotations. Here
    // shown stroke 0 points to annotation 1, which is why the id is looked up through
    // `annotationIndex`.
    QCOMPARE(layer->inputs().annotations[layer->shownStrokes()[0].annotationIndex].id(), QStringLiteral("library"));
}

void TestReaderInkLayer::onePointStrokeIsNeitherSavedNorDrawn()
{
    QWidget host;
    host.resize(800, 600);
    auto *layer = new ReaderInkLayer(&host);
    layer->resize(800, 600);
    Recorded recorded;
    // The stored dot lies at (400, 300), in the middle of the layer and at the current reading
    // position, so only its single point can keep it from being drawn.
    layer->setInputs(inputsFor(recorded, {inkAnnotation("dot", {QPointF(0.5, 0.5)}, 0.4, "any")}));

    sendMouse(layer, QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton);
    // The press already starts the stroke with one point. The release then drops it, because a
    // stroke needs at least two.
    QCOMPARE(layer->currentStroke().size(), 1);
    sendMouse(layer, QEvent::MouseButtonRelease, QPointF(100, 100), Qt::NoButton);
    QVERIFY(recorded.saved.isEmpty());
    QVERIFY(layer->currentStroke().isEmpty());

    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Both images need the fill, or the comparison below
    // would depend on leftover memory.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layer->paintInk(painter, image.rect());
    painter.end();
    QImage blank(800, 600, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    QCOMPARE(image, blank);
    // Tested exactly on the dot: what is not drawn cannot be hit by the eraser either.
    QCOMPARE(inkAnnotationAt(layer->shownStrokes(), QPointF(400, 300), QSizeF(800, 600)), std::nullopt);
}

void TestReaderInkLayer::paintedInkFollowsChangesOfStrokeAndSize()
{
    QWidget host;
    auto *layer = new ReaderInkLayer(&host);
    layer->resize(800, 600);
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    Recorded recorded;
    // Paints into a fresh image of the layer's current size and asks for full opacity at `point`.
    // Soft edges of a line are only partly opaque, so the points tested lie on its centre.
    const auto inkAt = [layer](QPoint point) {
        QImage image(layer->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        layer->paintInk(painter, image.rect());
        painter.end();
        return qAlpha(image.pixel(point)) == 255;
    };

    layer->setInputs(inputsFor(recorded, {inkAnnotation("a", middleLine(), 0.4, "any")}));
    QVERIFY(inkAt(QPoint(200, 300)));
    // The same annotation with another stroke: drawn where the new one is.
    layer->setInputs(inputsFor(recorded, {inkAnnotation("a", {QPointF(0.125, 0.25), QPointF(0.375, 0.25)}, 0.4, "any")}));
    QVERIFY(!inkAt(QPoint(200, 300)));
    QVERIFY(inkAt(QPoint(200, 150)));
    // Another size places it by fractions of the new one.
    layer->resize(400, 400);
    // At 400 x 400 the line runs from (50, 100) to (150, 100), as 0.125 * 400 = 50, 0.375 * 400 =
    // 150 and 0.25 * 400 = 100.
    QVERIFY(inkAt(QPoint(100, 100)));
    QVERIFY(!inkAt(QPoint(200, 150)));
    // A scroll-mode shift moves it without a new layout.
    ReaderInkLayer::Inputs shifted = inputsFor(recorded, layer->inputs().annotations);
    // With a factor of 1.0 the shift is (0.4 - 0.15) * 1.0 = 0.25, so the line moves from 0.25 to
    // 0.5 of the height, from y 100 to y 200.
    shifted.scrollFactor = 1.0;
    shifted.readingPosition = 0.15; // drawn at 0.4: a quarter of the height lower
    layer->setInputs(shifted);
    QVERIFY(inkAt(QPoint(100, 200)));
    QVERIFY(!inkAt(QPoint(100, 100)));
}

void TestReaderInkLayer::dragSavesOneNormalisedStroke()
{
    QWidget host;
    host.resize(800, 600);
    auto *layer = new ReaderInkLayer(&host);
    layer->resize(800, 600);
    Recorded recorded;
    layer->setInputs(inputsFor(recorded, {}));
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();

    // (80, 60) is a tenth of 800 x 600 both ways, which gives the first saved point (0.1, 0.1).
    // The ten moves that follow end at (480, 260).
    QTest::mousePress(layer, Qt::LeftButton, Qt::NoModifier, QPoint(80, 60));
    for (int step = 1; step <= 10; ++step)
        sendMouse(layer, QEvent::MouseMove, QPointF(80 + 40 * step, 60 + 20 * step), Qt::LeftButton);
    // The stroke being drawn shows, and a repaint of a small rectangle
    // paints there exactly what a full repaint does.
    QImage full(800, 600, QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::transparent);
    QPainter fullPainter(&full);
    layer->paintInk(fullPainter, full.rect());
    fullPainter.end();
    // (200, 120) is where the third move went: 80 + 40 * 3 and 60 + 20 * 3. The rectangle below
    // surrounds that point, so the partial repaint is compared where there is ink.
    QCOMPARE(QColor(full.pixel(200, 120)).red(), 0xD3);
    const QRect dirty(190, 110, 30, 30);
    QImage part(800, 600, QImage::Format_ARGB32_Premultiplied);
    part.fill(Qt::transparent);
    QPainter partPainter(&part);
    // Clips as a real paint event would, so the layer may leave out what lies outside the
    // rectangle but must not change what is inside.
    partPainter.setClipRect(dirty);
    layer->paintInk(partPainter, dirty);
    partPainter.end();
    QCOMPARE(part.copy(dirty), full.copy(dirty));

    // Out of the layer: clamped to its edge.
    sendMouse(layer, QEvent::MouseMove, QPointF(900, 700), Qt::LeftButton);
    QTest::mouseRelease(layer, Qt::LeftButton, Qt::NoModifier, QPoint(900, 700));

    QCOMPARE(recorded.saved.size(), 1);
    const QList<QPointF> &points = recorded.saved[0];
    // Only a lower bound, so the number of points kept along the way stays open; the two ends are
    // checked exactly.
    QVERIFY(points.size() >= 2);
    QCOMPARE(points.first(), QPointF(0.1, 0.1));
    QCOMPARE(points.last(), QPointF(1.0, 1.0));
    for (const QPointF &p : points)
        QVERIFY(p.x() >= 0 && p.x() <= 1 && p.y() >= 0 && p.y() <= 1);
    // The stroke is saved with the fingerprint of the layout it was drawn on, which is what later
    // decides whether a setlist item stroke is shown.
    QCOMPARE(recorded.fingerprints[0], layer->fingerprint());
    QVERIFY(layer->currentStroke().isEmpty());
}

void TestReaderInkLayer::eraserHitsWithin18Pixels_data()
{
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<bool>("hit");
    QTest::newRow("on the line") << QPointF(200, 300) << true;
    QTest::newRow("18 below") << QPointF(200, 318) << true;
    QTest::newRow("19 above") << QPointF(200, 281) << false;
    // The distance is measured to the segment, not to an endless line through it: x 318 is 18 from
    // the end at x 300, and x 81 is 19 from the start at x 100. Exactly 18 still counts as a hit.
    QTest::newRow("18 past the end") << QPointF(318, 300) << true;
    QTest::newRow("19 before the start") << QPointF(81, 300) << false;
}

void TestReaderInkLayer::eraserHitsWithin18Pixels()
{
    QFETCH(QPointF, position);
    QFETCH(bool, hit);
    QWidget host;
    host.resize(800, 600);
    // Created before the layer, so it lies underneath and gets only the presses the layer passes
    // on.
    auto *below = new PressTarget(&host);
    below->resize(800, 600);
    auto *layer = new ReaderInkLayer(&host);
    layer->resize(800, 600);
    Recorded recorded;
    // Two strokes over each other: the later one is erased.
    layer->setInputs(inputsFor(recorded,
                               {inkAnnotation("first", middleLine(), 0.4, "any"),
                                inkAnnotation("second", middleLine(), 0.4, "any")},
                               true));
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();

    sendMouse(layer, QEvent::MouseButtonPress, position, Qt::LeftButton);
    sendMouse(layer, QEvent::MouseButtonRelease, position, Qt::NoButton);
    // One tap erases one annotation even though both lie under it, and it takes the later one,
    // which is painted on top.
    QCOMPARE(recorded.erased, hit ? QStringList{QStringLiteral("second")} : QStringList());
    QCOMPARE(below->presses.size(), hit ? 0 : 1);
}

void TestReaderInkLayer::eraserPassesTapsAwayFromInk()
{
    QWidget host;
    host.resize(800, 600);
    auto *below = new PressTarget(&host);
    below->setGeometry(0, 0, 800, 600);
    // A child of `below`, so a passed tap must find the innermost widget at that spot. (450, 520)
    // in the layer becomes (50, 20) here.
    auto *line = new PressTarget(below); // a line inside the song
    line->setGeometry(400, 500, 300, 40);
    auto *layer = new ReaderInkLayer(&host);
    layer->resize(800, 600);
    Recorded recorded;
    layer->setInputs(inputsFor(recorded, {inkAnnotation("a", middleLine(), 0.4, "any")}, true));
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();

    QTest::mouseClick(layer, Qt::LeftButton, Qt::NoModifier, QPoint(450, 520));
    QCOMPARE(line->presses, QList<QPoint>{QPoint(50, 20)});
    QVERIFY(recorded.erased.isEmpty());

    // With the ink tool the layer keeps every press; inactive it lets all through.
    ReaderInkLayer::Inputs ink = inputsFor(recorded, {});
    layer->setInputs(ink);
    QTest::mouseClick(layer, Qt::LeftButton, Qt::NoModifier, QPoint(450, 520));
    // Still the one press from before: the ink tool took the second click itself.
    QCOMPARE(line->presses.size(), 1);
    ink.active = false;
    layer->setInputs(ink);
    // With this attribute Qt skips the layer when it looks for the widget under the pointer, so
    // childAt() finds the line directly and nothing needs to be passed on.
    QVERIFY(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(host.childAt(450, 520), line);
}

void TestReaderInkLayer::twoFingersScrollInsteadOfDrawing()
{
    QWidget host;
    host.resize(800, 600);
    auto *layer = new ReaderInkLayer(&host);
    layer->resize(800, 600);
    Recorded recorded;
    layer->setInputs(inputsFor(recorded, {}));
    host.show(); // touch needs a window
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    static QPointingDevice *screen = QTest::createTouchDevice(); // registered for the whole run

    // Each statement sends one touch frame when its temporary object is destroyed. A finger that
    // stays down therefore has to be named again in a frame where another one changes.
    QTest::touchEvent(layer, screen).press(0, QPoint(100, 100));
    QTest::touchEvent(layer, screen).move(0, QPoint(120, 110));
    QCOMPARE(layer->currentStroke().size(), 2);
    // A second finger cancels the stroke; both moving up by 30 scroll down by 30.
    QTest::touchEvent(layer, screen).move(0, QPoint(120, 110)).press(1, QPoint(200, 110));
    QTest::touchEvent(layer, screen).move(0, QPoint(120, 80)).move(1, QPoint(200, 80));
    QVERIFY(layer->currentStroke().isEmpty());
    QTest::touchEvent(layer, screen).release(0, QPoint(120, 80)).release(1, QPoint(200, 80));

    QVERIFY(recorded.saved.isEmpty());
    // Exactly one entry: neither putting the second finger down nor lifting both reports a scroll.
    // Both fingers go from y 110 to y 80, and the offset is the opposite of that movement.
    QCOMPARE(recorded.scrolls, QList<QPointF>{QPointF(0, 30)});

    // One finger draws and saves.
    QTest::touchEvent(layer, screen).press(0, QPoint(100, 100));
    QTest::touchEvent(layer, screen).move(0, QPoint(140, 100));
    QTest::touchEvent(layer, screen).release(0, QPoint(140, 100));
    QCOMPARE(recorded.saved.size(), 1);
}

void TestReaderInkLayer::wheelAndTrackpadScrollTheSong()
{
    QWidget host;
    host.resize(800, 600);
    auto *layer = new ReaderInkLayer(&host);
    layer->resize(800, 600);
    Recorded recorded;
    layer->setInputs(inputsFor(recorded, {}));
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();

    // One notch towards the user scrolls down as far as a scroll area would.
    QWheelEvent notch(QPointF(100, 100), layer->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(layer, &notch);
    // 20 pixels for each line of the system setting; at 3 lines a notch scrolls by 60. The event
    // has no pixel delta, so the distance comes from the angle of -120, one notch.
    QCOMPARE(recorded.scrolls, QList<QPointF>{QPointF(0, QApplication::wheelScrollLines() * 20.0)});

    // A trackpad pan while drawing drops the stroke and scrolls by the negated pan.
    sendMouse(layer, QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton);
    sendMouse(layer, QEvent::MouseMove, QPointF(140, 100), Qt::LeftButton);
    QCOMPARE(layer->currentStroke().size(), 2);
    QWheelEvent pan(QPointF(140, 100), layer->mapToGlobal(QPointF(140, 100)), QPoint(4, -15), QPoint(4, -15),
                    Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(layer, &pan);
    QVERIFY(layer->currentStroke().isEmpty());
    QCOMPARE(recorded.scrolls.last(), QPointF(-4, 15));
    // The button was still down when the pan dropped the stroke, so this release must not save
    // what was drawn before it.
    sendMouse(layer, QEvent::MouseButtonRelease, QPointF(140, 100), Qt::NoButton);
    QVERIFY(recorded.saved.isEmpty());
}

void TestReaderInkLayer::readerScrollsAndTurnsPagesForTheLayer()
{
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    ReaderInputs inputs;
    // Three copies make the song longer than the 600-pixel window, which gives the scroll bar a
    // range and pages mode at least two pages.
    inputs.document = song(sampleSong() + sampleSong() + sampleSong());
    int songChanges = 0;
    inputs.onNextSong = [&] { ++songChanges; };
    inputs.onPreviousSong = [&] { ++songChanges; };
    {
        ReaderContent plain(inputs, ReaderPreferences(), store, "ink");
        QVERIFY(!plain.findChild<ReaderInkLayer *>()); // no annotations offered, no layer
    }
    testing::InMemoryAnnotationRepository repository(QStringLiteral("me"));
    inputs.annotations = annotationsIn(repository);
    ReaderContent reader(inputs, ReaderPreferences(), store, "ink");
    reader.resize(800, 600);
    reader.setAttribute(Qt::WA_DontShowOnScreen);
    reader.show();
    // Runs the event loop briefly so that pending layout work is done before sizes and positions
    // are read.
    QTest::qWait(10);
    QVERIFY(!reader.inkLayer()->inputs().active);
    reader.toggleAnnotationPalette();
    reader.setAnnotationTool(ReaderAnnotationTool::ink);
    ReaderInkLayer *layer = reader.findChild<ReaderInkLayer *>(QStringLiteral("reader-ink-layer"));
    QVERIFY(layer);
    QVERIFY(layer->inputs().active);
    QTest::qWait(10);
    // The layer covers the same rectangle as the area that holds the song, so fractions of the
    // layer are fractions of what the player sees.
    QCOMPARE(layer->geometry(), reader.verticalReader()->parentWidget()->geometry());
    QVERIFY(layer->inputs().scrollFactor.has_value());

    // Scroll mode: jumps by the vertical offset, clamped.
    QScrollBar *bar = reader.verticalReader()->verticalScrollBar();
    // Makes sure the jump by 70 below is not cut off by the end of the range.
    QVERIFY(bar->maximum() > 100);
    reader.scrollAnnotationCanvas(QPointF(0, 70));
    QCOMPARE(bar->value(), 70);
    // The layer has to hear about each scroll, since the shift of its strokes is worked out from
    // this position.
    QCOMPARE(layer->inputs().readingPosition, reader.verticalReader()->semanticPosition());
    reader.scrollAnnotationCanvas(QPointF(0, -500));
    QCOMPARE(bar->value(), 0);
    reader.scrollAnnotationCanvas(QPointF(0, 1e6));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(*layer->inputs().scrollFactor, double(bar->maximum()) / reader.verticalReader()->viewport()->height());

    // Pages mode: small offsets do nothing; one page per larger offset; never past the song.
    reader.setMode(ReaderNavigationMode::horizontalPages);
    QTest::qWait(10);
    HorizontalReader *pages = reader.horizontalReader();
    QVERIFY(pages->pages().size() >= 2);
    // Sets a known starting page, whatever page the change of mode led to.
    pages->showPage(0);
    QVERIFY(!layer->inputs().scrollFactor.has_value());
    reader.scrollAnnotationCanvas(QPointF(5, 3));
    QCOMPARE(pages->currentPage(), 0);
    // The vertical part decides here: 9 turns forward although the horizontal -4 points the other
    // way.
    reader.scrollAnnotationCanvas(QPointF(-4, 9));
    QCOMPARE(pages->currentPage(), 1);
    QCOMPARE(layer->inputs().readingPosition, semanticPositionOfPage(pages->pages(), 1));
    reader.scrollAnnotationCanvas(QPointF(0, -9));
    QCOMPARE(pages->currentPage(), 0);
    reader.scrollAnnotationCanvas(QPointF(0, -40));
    QCOMPARE(pages->currentPage(), 0);
    // Both callbacks add to this counter, so scrolling back on the first page must stop there and
    // not move to another song.
    QCOMPARE(songChanges, 0);
}

void TestReaderInkLayer::inkOverTheSong_data()
{
    QTest::addColumn<bool>("stageMode");
    QTest::newRow("light") << false;
    QTest::newRow("stage") << true;
}

void TestReaderInkLayer::inkOverTheSong()
{
    QFETCH(bool, stageMode);
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    ReaderInputs inputs;
    inputs.document = song(sampleSong());
    testing::InMemoryAnnotationRepository repository(QStringLiteral("me"));
    inputs.annotations = annotationsIn(repository);
    ReaderContent reader(inputs, ReaderPreferences().copyWith({.stageMode = stageMode}), store, "ink");
    reader.resize(800, 600);
    reader.setAttribute(Qt::WA_DontShowOnScreen);
    reader.show();
    QTest::qWait(10);

    // A loop around the time signature and a line under the first lyric line, drawn at the top.
    QList<QPointF> loop;
    // 25 points at steps of 15 degrees; the last repeats the first and closes the loop. On 800 x
    // 600 it is an ellipse around (220, 243), 52 pixels wide and 27 high from its centre.
    for (int i = 0; i <= 24; ++i) {
        const double angle = i * 2 * M_PI / 24;
        loop.append(QPointF(0.275 + 0.065 * std::cos(angle), 0.405 + 0.045 * std::sin(angle)));
    }
    const QList<QPointF> underline{{0.03, 0.845}, {0.20, 0.855}, {0.40, 0.848}, {0.57, 0.858}};
    // Saved behind the back of a reader that is already showing, so refreshAnnotations() is needed
    // before the strokes appear. Position 0 matches a reader that has just opened at the top.
    repository.save(inkAnnotation("loop", loop, 0, "any"));
    repository.save(inkAnnotation("underline", underline, 0, "any"));
    reader.refreshAnnotations();
    QTest::qWait(10);
    // The palette was never opened and no tool chosen, so this also shows that an inactive layer
    // still displays its ink.
    QCOMPARE(reader.inkLayer()->shownStrokes().size(), 2);
    compareWithReference(reader.grab().toImage(), stageMode ? "reader-ink-stage" : "reader-ink-light");
}

// Creates the QApplication that widgets need and runs the class. The moc file is included after it
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestReaderInkLayer)
#include "tst_reader_ink_layer.moc"

// Notes, highlights and erasing on the reader's lines, the annotation palette
// and the manager, driven offscreen over an in-memory annotation store.

#include "app/core/platform/preferences_store.h"
#include "app/features/reader/annotation_manager.h"
#include "app/features/reader/reader_annotation_palette.h"
#include "app/features/reader/reader_content.h"
#include "core/chordpro/chordpro_parser.h"
#include "app/features/reader/in_memory_annotation_repository.h"
#include "support/screenshots.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>

using namespace marvola;
using marvola::testing::annotationOf;
using marvola::testing::InMemoryAnnotationRepository;

namespace {

// Gives the tests a line to mark, one before it and one after it, which the layout checks need to
// see whether an editor pushes the next line down.
const QString song = QStringLiteral("{title: Amazing Grace}\n{key: G}\n{start_of_verse}\n"
                                    "[G]Amazing [G7]grace, how [C]sweet the [G]sound\n"
                                    "That [G]saved a [Em]wretch like [D]me\n"
                                    "I [G]once was [G7]lost, but [C]now am [G]found\n"
                                    "{end_of_verse}\n");

// One reader with its own store and preferences. The content is declared last and so destroyed
// first, while the repository and preference store it was given still exist. Rows, scope and
// synchronize are to be set before open(), which passes them on and triggers the first listing.
struct Harness {
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store{backing};
    InMemoryAnnotationRepository repository{QStringLiteral("user-1")};
    // User and revision match the repository's user and annotationOf's default revision; otherwise
    // seeded rows would be filtered out of the listing.
    ReaderAnnotationScope scope{QStringLiteral("org-1"), QStringLiteral("revision-1"), QStringLiteral("server-revision-1"),
                                std::nullopt, std::nullopt, QStringLiteral("user-1"), true};
    // Stays empty unless a test assigns it before open(), which copies it into the inputs.
    std::function<QCoro::Task<void>()> synchronize;
    std::unique_ptr<ReaderContent> content;

    void open(bool withRepository = true, bool withScope = true, ReaderPreferences preferences = {},
              QSize size = QSize(1000, 700))
    {
        ReaderInputs inputs;
        inputs.document = ChordProParser().parse(song);
        if (withRepository)
            inputs.annotations.repository = &repository;
        if (withScope)
            inputs.annotations.scope = scope;
        inputs.annotations.synchronize = synchronize;
        content = std::make_unique<ReaderContent>(inputs, preferences, store, "local-profile:reader:song-1");
        content->resize(size);
        content->show();
        // Runs the event loop briefly so that the shown widget can be laid out before a test asks
        // where its lines are.
        QTest::qWait(10);
    }

    // Belongs to the vertical reader, as do lineId() and tapLine() built on it; a test of the
    // horizontal pages has to take the sheet from that reader instead.
    SongSheetView *sheet() const { return content->verticalReader()->sheet(); }
    QString lineId(int index) const { return sheet()->lineRects().at(index).lineId; }
    void tapLine(int index) const
    {
        // The rectangle is looked up at each tap, because an open editor or a saved note moves the
        // lines below it. The line has to exist, since the optional is dereferenced unchecked.
        const QRectF rect = *sheet()->lineRect(lineId(index));
        QTest::mouseClick(sheet(), Qt::LeftButton, {}, rect.center().toPoint());
    }
    template <typename T>
    T *find(const QString &name) const { return content->findChild<T *>(name); }
    // Reads the store rather than the reader's list, so a test can compare the two and catch a
    // mark that was saved but not shown, or the reverse.
    QList<PerformanceAnnotation> liveOf(AnnotationKind kind) const
    {
        QList<PerformanceAnnotation> result;
        for (const PerformanceAnnotation &a : repository.live()) {
            if (a.kind() == kind)
                result.append(a);
        }
        return result;
    }
};

} // namespace

// Qt Test runs the private slots in the order declared and calls a test once for each row of its
// _data slot. Each test of the reader makes its own Harness, so no annotations or tool choice
// carry over from one to the next.
class TestReaderAnnotations : public QObject {
    Q_OBJECT

private slots:
    // One font for the whole run, so that line heights, tap positions and reference images do not
    // follow the desktop's default font.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void recordBuilders();
    void tapsByTool_data();
    void tapsByTool();
    void highlightedLineIsPainted();
    void eraserTakesOnlyOwnMarks();
    void noteWrittenThenReplaced();
    void othersPrivateMarksStayHidden();
    void pagesShowNotesAndTheEditor();
    void annotateButtonNeedsRepositoryAndScope_data();
    void annotateButtonNeedsRepositoryAndScope();
    void paletteStates();
    void managerListsAndDeletesOwn();
    void managerEmpty();
    void opensWithOneSynchronisation();
    void failedSaveKeepsTheList();
    void screenshots();
};

// Calls the three builders without a reader. The loop checks what they all take from the scope,
// and the lines after it check what sets each kind apart: anchor, payload and, for ink, the layout
// fingerprint.
void TestReaderAnnotations::recordBuilders()
{
    const ReaderAnnotationScope scope{"org-1", "revision-1", "server-revision-1", "item-1", "server-item-1", "user-1", true};
    const PerformanceAnnotation note = buildNote(scope, AnnotationVisibility::shared, "line-3", "Capo 2");
    const PerformanceAnnotation highlight = buildHighlight(scope, AnnotationVisibility::privateToOwner, "line-4");
    const PerformanceAnnotation ink = buildInk(scope, AnnotationVisibility::privateToOwner, 0.4,
                                               {QPointF(0.1, 0.2), QPointF(0.3, 0.4)}, "reader-v1-abc");
    for (const PerformanceAnnotation &a : {note, highlight, ink}) {
        // A random UUID in lower case without braces: the third group starts with the version
        // digit 4, the fourth with 8, 9, a or b. QUuid's default text form, which has braces,
        // would fail here.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(a.id())
                    .hasMatch());
        QCOMPARE(a.organizationId(), QString("org-1"));
        QCOMPARE(a.songRevisionServerId(), std::optional<QString>("server-revision-1"));
        QCOMPARE(a.setlistItemLocalId(), std::optional<QString>("item-1"));
        QCOMPARE(a.setlistItemServerId(), std::optional<QString>("server-item-1"));
        QCOMPARE(a.ownerUserId(), QString("user-1"));
        // Equal to the last digit, so a builder has to read the clock once and use that time for
        // both fields; two readings could differ.
        QCOMPARE(a.createdAt(), a.updatedAt());
        QVERIFY(std::chrono::abs(a.createdAt().time() - Timestamp::now().time()) < std::chrono::minutes(1));
        // A new record starts out as not yet uploaded, unlike the rows of annotationOf, which are
        // clean by default.
        QCOMPARE(a.syncState(), AnnotationSyncState::pendingUpload);
    }
    QVERIFY(note.id() != highlight.id());
    // dump() without arguments writes compact JSON, so comparing the strings pins the key names
    // and number format along with the values.
    QCOMPARE(QString::fromStdString(note.anchorData().dump()), QString(R"({"node_id":"line-3"})"));
    QCOMPARE(QString::fromStdString(note.payload().dump()), QString(R"({"text":"Capo 2"})"));
    QCOMPARE(note.visibility(), AnnotationVisibility::shared);
    QCOMPARE(QString::fromStdString(highlight.payload().dump()), QString(R"({"color":"#FFE082"})"));
    QCOMPARE(highlight.kind(), AnnotationKind::highlight);
    // Ink hangs on a position in the page, 0.4 here, instead of on a line id, and its points are
    // stored as given, in the order they were drawn.
    QCOMPARE(ink.anchorType(), AnnotationAnchorType::page);
    QCOMPARE(QString::fromStdString(ink.anchorData().dump()), QString(R"({"semantic_position":0.4})"));
    QCOMPARE(QString::fromStdString(ink.payload().dump()),
             QString(R"({"strokes":[{"points":[{"x":0.1,"y":0.2},{"x":0.3,"y":0.4}]}]})"));
    QCOMPARE(ink.layoutFingerprint(), std::optional<QString>("reader-v1-abc"));
}

// Each row gives the number of taps on one line and what must follow: how many highlights exist,
// and whether a note editor is open.
void TestReaderAnnotations::tapsByTool_data()
{
    QTest::addColumn<ReaderAnnotationTool>("tool");
    QTest::addColumn<int>("taps");
    QTest::addColumn<int>("highlights");
    QTest::addColumn<bool>("editorOpen");
    QTest::newRow("read") << ReaderAnnotationTool::read << 2 << 0 << false;
    QTest::newRow("ink") << ReaderAnnotationTool::ink << 2 << 0 << false;
    QTest::newRow("note") << ReaderAnnotationTool::note << 1 << 0 << true;
    QTest::newRow("one highlight") << ReaderAnnotationTool::highlight << 1 << 1 << false;
    // A second tap adds a highlight instead of taking the first one away; removing is left to the
    // eraser.
    QTest::newRow("each tap another highlight") << ReaderAnnotationTool::highlight << 2 << 2 << false;
}

// Taps the same line with the row's tool, then checks the store, the reader's list and the editor
// against one another.
void TestReaderAnnotations::tapsByTool()
{
    QFETCH(ReaderAnnotationTool, tool);
    QFETCH(int, taps);
    QFETCH(int, highlights);
    QFETCH(bool, editorOpen);
    Harness h;
    h.open();
    h.content->setAnnotationTool(tool);
    for (int i = 0; i < taps; ++i)
        h.tapLine(1);
    QCoreApplication::processEvents();
    QCOMPARE(h.liveOf(AnnotationKind::highlight).size(), highlights);
    QCOMPARE(h.content->annotations().size(), highlights);
    for (const PerformanceAnnotation &a : h.content->annotations())
        QCOMPARE(a.nodeId(), h.lineId(1));
    // The editing state and the editor widget are checked separately, also for rows that expect
    // neither, so that one cannot be left behind without the other.
    QCOMPARE(h.content->editingLineId().has_value(), editorOpen);
    QCOMPARE(h.sheet()->noteEditor() != nullptr, editorOpen);
    if (editorOpen) {
        QCOMPARE(*h.content->editingLineId(), h.lineId(1));
        // Under its line, in room the layout kept for it: the next line starts below it.
        const QRect editor = h.sheet()->noteEditor()->geometry();
        QVERIFY(editor.top() >= h.sheet()->lineRect(h.lineId(1))->bottom());
        QVERIFY(editor.bottom() <= h.sheet()->lineRect(h.lineId(2))->top());
        QCOMPARE(h.sheet()->noteEditor()->objectName(), QString("inline-note-editor"));
        QCOMPARE(h.sheet()->noteEditor()->textField()->placeholderText(), QString("Write a note on this line\u2026"));
    }
    if (tool == ReaderAnnotationTool::read) {
        // Reading keeps text selection: a drag over the line selects its words.
        const QRectF rect = *h.sheet()->lineRect(h.lineId(0));
        // The drag runs 8 pixels above the line's lower edge, from 10 to 200 pixels in. How far
        // the selection reaches depends on the font, so only the first word is required.
        QTest::mousePress(h.sheet(), Qt::LeftButton, {}, QPoint(int(rect.left() + 10), int(rect.bottom() - 8)));
        QTest::mouseMove(h.sheet(), QPoint(int(rect.left() + 200), int(rect.bottom() - 8)));
        QTest::mouseRelease(h.sheet(), Qt::LeftButton, {}, QPoint(int(rect.left() + 200), int(rect.bottom() - 8)));
        QVERIFY2(h.sheet()->selectedText().contains("Amazing"), qPrintable(h.sheet()->selectedText()));
    }
}

// Samples one point of a line in three states: reading, with the highlight tool chosen, and after
// the tap. The colours are compared with each other or by their warmth, not with exact values.
void TestReaderAnnotations::highlightedLineIsPainted()
{
    Harness h;
    h.open();
    // Samples 4 pixels inside the right edge at mid height, which has to be background and not
    // lettering for the comparisons to hold. Widget coordinates are used as image coordinates,
    // which fits a device pixel ratio of 1.
    auto tintAt = [&](int line) {
        const QImage shot = h.sheet()->grab().toImage();
        const QRectF rect = *h.sheet()->lineRect(h.lineId(line));
        return shot.pixelColor(QPoint(int(rect.right() - 4), int(rect.center().y())));
    };
    const QColor plain = tintAt(1);
    h.content->setAnnotationTool(ReaderAnnotationTool::highlight);
    const QColor interactive = tintAt(1);
    h.tapLine(1);
    const QColor amber = tintAt(1);
    // Amber at 52 % over the page; the interactive tint is a faint cyan; the
    // line beside stays interactive, not amber.
    QVERIFY2(amber.red() - amber.blue() > 50, qPrintable(amber.name()));
    QVERIFY2(plain.red() - plain.blue() < 20, qPrintable(plain.name()));
    QVERIFY2(interactive != plain && interactive.blue() >= interactive.red(), qPrintable(interactive.name()));
    QCOMPARE(tintAt(2), interactive);
    QCOMPARE(h.find<QWidget>("annotation-line-" + h.lineId(1))->accessibleDescription(), QString("Highlighted"));
}

// One tap of the eraser clears all of the user's own marks on a line, whatever their kind or
// visibility, and nothing else.
void TestReaderAnnotations::eraserTakesOnlyOwnMarks()
{
    Harness h;
    // Each row that must survive differs in one respect: their-note in its owner, own-other-line
    // in its line. The two own highlights, one private and one shared, show that sharing a mark
    // does not protect it from its owner.
    h.repository.rows = {
        annotationOf("own-highlight-1", "user-1", AnnotationKind::highlight, AnnotationVisibility::privateToOwner, "line-1", {}, 1),
        annotationOf("own-highlight-2", "user-1", AnnotationKind::highlight, AnnotationVisibility::shared, "line-1", {}, 2),
        annotationOf("own-note", "user-1", AnnotationKind::text, AnnotationVisibility::privateToOwner, "line-1", "Mine", 3),
        annotationOf("their-note", "user-2", AnnotationKind::text, AnnotationVisibility::shared, "line-1", "Theirs", 4),
        annotationOf("own-other-line", "user-1", AnnotationKind::text, AnnotationVisibility::privateToOwner, "line-2", "Keep", 5),
    };
    h.open();
    // Ties the ids written in the rows to the parsed song. If the parser numbered its lines
    // differently, the marks would hang on no line and the tap would prove nothing.
    QCOMPARE(h.lineId(0), QString("line-1"));
    QCOMPARE(h.content->annotations().size(), 5);
    h.content->setAnnotationTool(ReaderAnnotationTool::eraser);
    h.tapLine(0);
    QStringList left;
    for (const PerformanceAnnotation &a : h.repository.live())
        left << a.id();
    // Can be compared as an ordered list, because soft deletion leaves the remaining rows in the
    // order they were added.
    QCOMPARE(left, QStringList({"their-note", "own-other-line"}));
    QCOMPARE(h.content->annotations().size(), 2);
    // The other member's note is still shown under the line.
    QVERIFY(h.find<QWidget>("inline-saved-note-their-note"));
    QVERIFY(!h.find<QWidget>("inline-saved-note-own-note"));
    // Directly too, another's annotation is never erased.
    h.content->eraseAnnotation(h.content->annotations().first());
    QCOMPARE(h.repository.live().size(), 2);
}

// Follows a note from a cancelled draft through saving by keyboard and erasing to a second one
// saved by button. The steps build on each other: the later ones rely on the line, the store and
// the height the earlier ones leave.
void TestReaderAnnotations::noteWrittenThenReplaced()
{
    Harness h;
    h.open();
    h.content->activateWindow();
    // Keyboard focus is only given in an active window, so without this the focus checks below
    // would time out.
    QVERIFY(QTest::qWaitForWindowActive(h.content.get()));
    // The height without any note or editor. It is compared twice: a saved note must exceed it,
    // and erasing must bring it back exactly.
    const int before = h.sheet()->sizeHint().height();
    h.content->setAnnotationTool(ReaderAnnotationTool::note);

    // Esc cancels; an empty note is not saved.
    h.tapLine(0);
    QVERIFY(h.sheet()->noteEditor());
    // Belongs to this editor only. Each tap that opens another editor needs a fresh lookup, as the
    // old field goes away with its editor.
    QPlainTextEdit *field = h.sheet()->noteEditor()->textField();
    // Polls, because the focus may arrive only after the event loop has run; keys sent earlier
    // would not test what a user does.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
    // Return on an empty field neither saves nor closes the editor; the next check finds it still
    // open.
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(h.content->editingLineId());
    QTest::keyClicks(field, "Never mind");
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!h.content->editingLineId());
    // Looks at rows and not live(), so that a draft saved and then deleted would be noticed as
    // well.
    QVERIFY(h.repository.rows.isEmpty());

    // Shift+Enter starts a new line of the note, Enter saves it, trimmed.
    h.tapLine(1);
    field = h.sheet()->noteEditor()->textField();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
    // Two spaces before and two after the text: the saved note must lose these but keep the line
    // break inside it, giving "Slow down", a break, then "here".
    QTest::keyClicks(field, "  Slow down");
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, "here  ");
    // The field grows to a second line and the song makes room for it.
    QCOMPARE(h.sheet()->noteEditor()->height(), InlineNoteEditor::editorHeight(2));
    // Makes the height check above meaningful: if one and two lines gave the same height, it would
    // pass without the field having grown.
    QVERIFY(InlineNoteEditor::editorHeight(2) > InlineNoteEditor::editorHeight(1));
    QVERIFY(h.sheet()->noteEditor()->geometry().bottom() <= h.sheet()->lineRect(h.lineId(2))->top());
    // Making room lays the song out again while the user is typing, and the field must not lose
    // the focus through that.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(h.repository.rows.size(), 1);
    const PerformanceAnnotation note = h.repository.rows.first();
    QCOMPARE(note.kind(), AnnotationKind::text);
    QCOMPARE(note.nodeId(), h.lineId(1));
    QCOMPARE(QString::fromStdString(note.payload()["text"].get<std::string>()), QString("Slow down\nhere"));
    QCOMPARE(note.visibility(), AnnotationVisibility::privateToOwner);
    QCOMPARE(note.songRevisionServerId(), std::optional<QString>("server-revision-1"));
    QVERIFY(!h.content->editingLineId());
    // The editing state is cleared by the time the key press returns, whereas the widget may go
    // only when the event loop runs, hence the polling.
    QTRY_VERIFY(!h.sheet()->noteEditor());
    const QWidget *saved = h.find<QWidget>("inline-saved-note-" + note.id());
    QVERIFY(saved);
    QCOMPARE(saved->accessibleDescription(), QString("Slow down\nhere"));
    QCOMPARE(saved->accessibleName(), QString("Private note"));
    // The note sits under its line and makes the song taller.
    QVERIFY(saved->geometry().top() >= h.sheet()->lineRect(h.lineId(1))->bottom());
    QVERIFY(h.sheet()->sizeHint().height() > before);

    // A note is replaced by erasing it and writing it anew, here shared.
    h.content->setAnnotationTool(ReaderAnnotationTool::eraser);
    h.tapLine(1);
    QVERIFY(h.repository.live().isEmpty());
    // Exactly the starting height, so neither the erased note nor the closed editor leaves a gap
    // behind.
    QCOMPARE(h.sheet()->sizeHint().height(), before);
    // Set before the note is written, since the chosen visibility goes into the record when it is
    // saved.
    h.content->setAnnotationVisibility(AnnotationVisibility::shared);
    h.content->setAnnotationTool(ReaderAnnotationTool::note);
    h.tapLine(1);
    QTest::keyClicks(h.sheet()->noteEditor()->textField(), "Faster");
    QTest::mouseClick(h.sheet()->noteEditor()->findChild<QPushButton *>("save-inline-note"), Qt::LeftButton);
    // Has to count live rows: the erased first note is still in rows as a tombstone, so that list
    // now holds two.
    QCOMPARE(h.repository.live().size(), 1);
    QCOMPARE(h.repository.live().first().visibility(), AnnotationVisibility::shared);
    QCOMPARE(h.find<QWidget>("inline-saved-note-" + h.repository.live().first().id())->accessibleName(),
             QString("Shared note"));
}

// The same writing of a note in the horizontal reader, where the danger is that opening the editor
// or typing in it changes the page.
void TestReaderAnnotations::pagesShowNotesAndTheEditor()
{
    Harness h;
    // The window is small so that even this short song needs more than one page, which the check
    // below confirms.
    h.open(true, true, ReaderPreferences().copyWith({.navigationMode = ReaderNavigationMode::horizontalPages}),
           QSize(700, 420));
    h.content->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.content.get()));
    HorizontalReader *pages = h.content->horizontalReader();
    QVERIFY(pages->pages().size() > 1);
    // Leaves the starting page first; on that page a reader that jumped back to the beginning
    // would go unnoticed.
    QTest::mouseClick(pages->findChild<QPushButton *>("reader-next-page"), Qt::LeftButton);
    const qsizetype page = pages->currentPage();
    // Harness::tapLine() aims at the vertical reader's sheet, so the click is made here on the
    // sheet of the pages.
    SongSheetView *sheet = pages->sheet();
    const QString line = sheet->lineRects().first().lineId;
    h.content->setAnnotationTool(ReaderAnnotationTool::note);
    QTest::mouseClick(sheet, Qt::LeftButton, {}, sheet->lineRects().first().rect.center().toPoint());
    QCOMPARE(h.content->editingLineId(), std::optional<QString>(line));
    QVERIFY(sheet->noteEditor());
    QCOMPARE(pages->currentPage(), page); // the page with the line stays
    QPlainTextEdit *field = sheet->noteEditor()->textField();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
    // Typing never turns pages.
    QTest::keyClicks(field, "Go on ");
    QTest::keyClick(field, Qt::Key_Right);
    QTest::keyClick(field, Qt::Key_Space);
    QTest::keyClick(field, Qt::Key_PageDown);
    QCOMPARE(pages->currentPage(), page);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(h.repository.live().size(), 1);
    QVERIFY(sheet->findChild<QWidget *>("inline-saved-note-" + h.repository.live().first().id()));
}

// Each row but one breaks a single rule of the listing: someone else's private note, someone
// else's private highlight, and an own note of another revision. The repository does the
// filtering; the test shows that the reader asks for the right revision and adds nothing to the
// answer.
void TestReaderAnnotations::othersPrivateMarksStayHidden()
{
    Harness h;
    h.repository.rows = {
        annotationOf("their-private", "user-2", AnnotationKind::text, AnnotationVisibility::privateToOwner, "line-1", "Secret", 1),
        annotationOf("their-shared", "user-2", AnnotationKind::text, AnnotationVisibility::shared, "line-1", "Tip", 2),
        annotationOf("their-private-highlight", "user-2", AnnotationKind::highlight, AnnotationVisibility::privateToOwner, "line-2", {}, 3),
        annotationOf("other-revision", "user-1", AnnotationKind::text, AnnotationVisibility::privateToOwner, "line-1", "Old", 4,
                     AnnotationSyncState::clean, "revision-0"),
    };
    h.open();
    QCOMPARE(h.content->annotations().size(), 1);
    QVERIFY(h.find<QWidget>("inline-saved-note-their-shared"));
    QVERIFY(!h.find<QWidget>("inline-saved-note-their-private"));
    QVERIFY(!h.find<QWidget>("inline-saved-note-other-revision"));
    // The widget of the line exists but describes no highlight. QCOMPARE treats a null and an
    // empty QString as equal, so either passes.
    QCOMPARE(h.find<QWidget>("annotation-line-line-2")->accessibleDescription(), QString());
}

void TestReaderAnnotations::annotateButtonNeedsRepositoryAndScope_data()
{
    QTest::addColumn<bool>("repository");
    QTest::addColumn<bool>("scope");
    QTest::newRow("neither") << false << false;
    QTest::newRow("repository only") << true << false;
    QTest::newRow("scope only") << false << true;
    QTest::newRow("both") << true << true;
}

// Looks for the widgets themselves, not whether they are visible: the palette exists from the
// start when offered and is merely hidden. Without a synchronisation function, opening reads the
// list exactly once.
void TestReaderAnnotations::annotateButtonNeedsRepositoryAndScope()
{
    QFETCH(bool, repository);
    QFETCH(bool, scope);
    Harness h;
    h.open(repository, scope);
    const bool offered = repository && scope;
    QCOMPARE(h.find<QToolButton>("reader-annotations") != nullptr, offered);
    QCOMPARE(h.find<QWidget>("reader-annotation-palette") != nullptr, offered);
    QCOMPARE(h.repository.lists, offered ? 1 : 0);
}

// Runs the whole palette twice, for a user who may share and one who may not, each time with a new
// reader, because the right to share is read from the scope passed in by open().
void TestReaderAnnotations::paletteStates()
{
    for (const bool canShare : {true, false}) {
        Harness h;
        h.scope.canShare = canShare;
        h.open();
        auto *palette = h.content->annotationPalette();
        QVERIFY(!palette->isVisible());
        QTest::mouseClick(h.find<QToolButton>("reader-annotations"), Qt::LeftButton);
        QVERIFY(h.content->annotationPaletteOpen());
        QVERIFY(palette->isVisible());
        QVERIFY(h.find<QToolButton>("reader-annotations")->isChecked());
        // For a user who may not share, the action stays in the menu but is disabled, and its text
        // gives the reason.
        QCOMPARE(palette->sharedAction()->text(), canShare ? QString("Shared") : QString("Shared \u00B7 editor only"));
        QCOMPARE(palette->sharedAction()->isEnabled(), canShare);
        QCOMPARE(palette->visibilityButton()->text(), QString("Private"));
        QCOMPARE(palette->visibilityButton()->objectName(), QString("annotation-visibility"));
        QVERIFY(palette->findChild<QToolButton *>("manage-annotations"));

        const QList<std::pair<ReaderAnnotationTool, QString>> tools = {
            {ReaderAnnotationTool::read, "Read"}, {ReaderAnnotationTool::note, "Note"},
            {ReaderAnnotationTool::highlight, "Highlight"}, {ReaderAnnotationTool::ink, "Ink"},
            {ReaderAnnotationTool::eraser, "Erase"}};
        for (const auto &[tool, label] : tools) {
            QToolButton *button = palette->toolButton(tool);
            QCOMPARE(button->text(), label);
            QVERIFY(!button->icon().isNull());
            QVERIFY(button->focusPolicy() & Qt::TabFocus); // reachable from the keyboard
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(h.content->annotationTool(), tool);
            // Checks all the buttons after each click, so a tool that stays checked next to the
            // new one is caught too.
            for (const auto &[other, unused] : tools)
                QCOMPARE(palette->toolButton(other)->isChecked(), other == tool);
        }

        // Triggering a disabled QAction does nothing, so without the right to share the button
        // must go on saying Private.
        palette->sharedAction()->trigger();
        const AnnotationVisibility expected = canShare ? AnnotationVisibility::shared : AnnotationVisibility::privateToOwner;
        if (canShare)
            QCOMPARE(h.content->annotationVisibility(), expected);
        QCOMPARE(palette->visibilityButton()->text(), canShare ? QString("Shared") : QString("Private"));

        // Another tool closes the note editor; closing the palette returns to reading.
        QTest::mouseClick(palette->toolButton(ReaderAnnotationTool::note), Qt::LeftButton);
        h.tapLine(0);
        QVERIFY(h.content->editingLineId());
        QTest::mouseClick(palette->toolButton(ReaderAnnotationTool::highlight), Qt::LeftButton);
        QVERIFY(!h.content->editingLineId());
        QTest::mouseClick(palette->toolButton(ReaderAnnotationTool::note), Qt::LeftButton);
        // Opens the editor a second time, so that closing the palette has to end the editing as
        // well as the tool.
        h.tapLine(0);
        QTest::mouseClick(h.find<QToolButton>("reader-annotations"), Qt::LeftButton);
        QVERIFY(!h.content->annotationPaletteOpen());
        QVERIFY(!palette->isVisible());
        QCOMPARE(h.content->annotationTool(), ReaderAnnotationTool::read);
        QVERIFY(!h.content->editingLineId());
        QVERIFY(palette->toolButton(ReaderAnnotationTool::read)->isChecked());
    }
}

// The manager lists what the reader shows, including another member's shared mark, but offers
// deletion for the user's own only. Deleting there must reach the store, the reader and the
// manager's own list.
void TestReaderAnnotations::managerListsAndDeletesOwn()
{
    Harness h;
    h.repository.rows = {
        annotationOf("own-note", "user-1", AnnotationKind::text, AnnotationVisibility::privateToOwner, "line-1", "Capo 2", 1,
                     AnnotationSyncState::pendingUpload),
        annotationOf("their-highlight", "user-2", AnnotationKind::highlight, AnnotationVisibility::shared, "line-2", {}, 2),
        annotationOf("own-highlight", "user-1", AnnotationKind::highlight, AnnotationVisibility::shared, "line-3", {}, 3),
    };
    h.open();
    QTest::mouseClick(h.find<QToolButton>("reader-annotations"), Qt::LeftButton);
    QTest::mouseClick(h.find<QToolButton>("manage-annotations"), Qt::LeftButton);
    auto *manager = h.content->findChild<AnnotationManager *>();
    QVERIFY(manager);
    QTRY_VERIFY(manager->isVisible());
    // The sheet takes 68 % of the window's height, with the fraction cut off by the conversion to
    // int.
    QCOMPARE(manager->height(), int(h.content->window()->height() * 0.68));

    QStringList titles, subtitles;
    for (QLabel *label : manager->findChildren<QLabel *>("annotation-entry-title"))
        titles << label->text();
    for (QLabel *label : manager->findChildren<QLabel *>("annotation-entry-subtitle"))
        subtitles << label->text();
    // The labels are found in the order they were made, which here has to follow the update times
    // 1, 2 and 3.
    QCOMPARE(titles, QStringList({"Capo 2", "Highlight", "Highlight"}));
    // The state is added only to the mark still waiting; clean ones show just their visibility.
    QCOMPARE(subtitles, QStringList({"Private \u00B7 Waiting to sync", "Shared", "Shared"}));
    QVERIFY(manager->findChild<QPushButton *>("delete-annotation-own-note"));
    QVERIFY(manager->findChild<QPushButton *>("delete-annotation-own-highlight"));
    QVERIFY(!manager->findChild<QPushButton *>("delete-annotation-their-highlight"));

    QTest::mouseClick(manager->findChild<QPushButton *>("delete-annotation-own-note"), Qt::LeftButton);
    QCOMPARE(h.repository.live().size(), 2);
    QCOMPARE(h.content->annotations().size(), 2);
    QCOMPARE(manager->annotations().size(), 2);
    // The manager's list is already shorter, but the entry's widgets may be removed only later by
    // the event loop.
    QTRY_VERIFY(!manager->findChild<QPushButton *>("delete-annotation-own-note"));
    QVERIFY(!h.find<QWidget>("inline-saved-note-own-note"));

    // The sheet keeps its own list: a mark erased in the reader meanwhile stays listed.
    h.content->eraseAnnotation(h.content->annotations().last());
    QCOMPARE(h.content->annotations().size(), 1);
    QCOMPARE(manager->annotations().size(), 2);

    QTest::mouseClick(manager->findChild<QPushButton *>("annotation-manager-close"), Qt::LeftButton);
    QTRY_VERIFY(!h.content->findChild<AnnotationManager *>());
}

// Opens the manager directly, without the palette, and expects a message in place of the entries.
void TestReaderAnnotations::managerEmpty()
{
    Harness h;
    h.open();
    h.content->showAnnotationManager();
    auto *manager = h.content->findChild<AnnotationManager *>();
    QVERIFY(manager);
    auto *empty = manager->findChild<QLabel *>("annotation-manager-empty");
    QVERIFY(empty);
    QCOMPARE(empty->text(), QString("No annotations on this revision."));
    manager->close();
}

// Opening lists the stored marks at once, synchronises in the background and lists again, so
// pulled marks appear without the user doing anything.
void TestReaderAnnotations::opensWithOneSynchronisation()
{
    Harness h;
    int runs = 0;
    // A coroutine lambda reads its captures through the lambda object, not its own frame, so that
    // object must outlive the task. This one is kept in the harness and has no co_await at which
    // it could be left waiting.
    h.synchronize = [&]() -> QCoro::Task<void> {
        ++runs;
        // What the synchronisation pulled.
        h.repository.rows.append(annotationOf("pulled", "user-2", AnnotationKind::highlight, AnnotationVisibility::shared,
                                              "line-1"));
        co_return;
    };
    h.open();
    QTRY_COMPARE(runs, 1);
    QTRY_COMPARE(h.content->annotations().size(), 1);
    // One listing on opening and one after the synchronisation; without the second, the pulled
    // highlight would not be shown.
    QCOMPARE(h.repository.lists, 2);
    // Saving refreshes without synchronising.
    h.content->setAnnotationTool(ReaderAnnotationTool::highlight);
    h.tapLine(1);
    QCOMPARE(h.content->annotations().size(), 2);
    QCOMPARE(runs, 1);
}

// Makes saving, erasing and listing fail in turn. None may throw out of the reader, and the list
// read before the failures must stay on screen.
void TestReaderAnnotations::failedSaveKeepsTheList()
{
    Harness h;
    h.repository.rows = {annotationOf("own-note", "user-1", AnnotationKind::text, AnnotationVisibility::privateToOwner,
                                      "line-1", "Capo 2")};
    h.open();
    // Set only after open(), so the first listing succeeds and there is a list to keep. The flag
    // then holds for all three attempts below.
    h.repository.failNext = true;
    h.content->setAnnotationTool(ReaderAnnotationTool::highlight);
    h.tapLine(1); // recorded and shown, not thrown
    h.content->setAnnotationTool(ReaderAnnotationTool::eraser);
    h.tapLine(0);
    h.content->refreshAnnotations();
    QCOMPARE(h.content->annotations().size(), 1);
    QCOMPARE(h.repository.live().size(), 1);
    QVERIFY(h.find<QWidget>("inline-saved-note-own-note"));
}

void TestReaderAnnotations::screenshots()
{
    // One line with both a highlight and a private note, and another with a shared note from
    // someone else, so one picture shows each way a mark is drawn.
    const QList<PerformanceAnnotation> marks = {
        annotationOf("highlight", "user-1", AnnotationKind::highlight, AnnotationVisibility::privateToOwner, "line-2", {}, 1),
        annotationOf("note", "user-1", AnnotationKind::text, AnnotationVisibility::privateToOwner, "line-2",
                     "Build here, then drop to half time", 2),
        annotationOf("shared-note", "user-2", AnnotationKind::text, AnnotationVisibility::shared, "line-1",
                     "Band: hold the C", 3),
    };
    // Each picture gets its own reader, destroyed at the end of its block, so no tool, palette or
    // open editor shows up in the next one.
    for (const bool stage : {false, true}) {
        Harness h;
        h.repository.rows = marks;
        h.open(true, true, ReaderPreferences().copyWith({.stageMode = stage}), QSize(800, 600));
        if (!stage) // the palette open over the light reader
            QTest::mouseClick(h.find<QToolButton>("reader-annotations"), Qt::LeftButton);
        h.content->setAnnotationTool(ReaderAnnotationTool::highlight);
        // Lets the change of tool be laid out and painted before the picture is taken.
        QTest::qWait(10);
        compareWithReference(h.content->grab().toImage(), stage ? "reader-annotations-stage" : "reader-annotations");
    }
    {
        // Narrow and on stage: the palette scrolls sideways and keeps the stage colours.
        Harness h;
        h.repository.rows = marks;
        h.open(true, true, ReaderPreferences().copyWith({.stageMode = true}), QSize(420, 640));
        QTest::mouseClick(h.find<QToolButton>("reader-annotations"), Qt::LeftButton);
        h.content->setAnnotationTool(ReaderAnnotationTool::note);
        QTest::qWait(10);
        // The palette's buttons must not force the window wider than asked, or the picture would
        // no longer show the narrow case.
        QCOMPARE(h.content->width(), 420);
        compareWithReference(h.content->grab().toImage(), "reader-annotations-stage-narrow");
    }
    {
        Harness h;
        h.repository.rows = marks;
        h.open(true, true, {}, QSize(800, 600));
        QTest::mouseClick(h.find<QToolButton>("reader-annotations"), Qt::LeftButton);
        h.content->setAnnotationVisibility(AnnotationVisibility::shared);
        h.content->setAnnotationTool(ReaderAnnotationTool::eraser);
        QTest::qWait(10);
        compareWithReference(h.content->annotationPalette()->grab().toImage(), "reader-annotation-palette");
        h.content->showAnnotationManager();
        auto *manager = h.content->findChild<AnnotationManager *>();
        // Fixes the picture's size whatever the sheet worked out for itself; 408 is 68 % of the
        // 600-pixel window.
        manager->resize(720, 408);
        QTest::qWait(10);
        compareWithReference(manager->grab().toImage(), "annotation-manager");
        manager->close();
    }
    {
        Harness h;
        h.repository.rows = marks;
        h.open(true, true, {}, QSize(800, 600));
        h.content->setAnnotationTool(ReaderAnnotationTool::note);
        h.tapLine(2);
        // Typed but not saved, so the picture shows the open editor with its text instead of a
        // finished note.
        QTest::keyClicks(h.sheet()->noteEditor()->textField(), "Breathe before the last line");
        QTest::qWait(10);
        compareWithReference(h.content->grab().toImage(), "reader-note-editor");
    }
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because a Q_OBJECT class declared in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestReaderAnnotations)
#include "tst_reader_annotations.moc"

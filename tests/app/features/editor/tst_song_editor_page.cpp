// The song editor driven offscreen over a real library file.

#include "../../data/local/local_fixtures.h"
#include "app/core/errors/backend_errors.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/file_picker.h"
#include "app/features/editor/song_editor_page.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace marvola;
using namespace fixtures;

namespace {

// The SQLite repository, with failures on demand.
class FlakySongs final : public LocalSongRepository {
public:
    // The database reference is only handed on to the SQLite repository, so the database has to
    // outlive this object. The Editor fixture guarantees that by declaring its TempDatabase first.
    explicit FlakySongs(SongbookDatabase &database) : m_songs(database) {}
    std::optional<LocalSongRecord> getByLocalId(const QString &id) override { return m_songs.getByLocalId(id); }
    QList<LocalSongRecord> listByOrganization(const QString &id, bool trashed = false) override
    {
        return m_songs.listByOrganization(id, trashed);
    }
    QList<SongRevision> listRevisions(const QString &id) override { return m_songs.listRevisions(id); }
    // The counter drops before the throw, and the throw comes before the SQLite repository is
    // touched. With failures = 1 the first publish leaves the library unchanged and the second one
    // goes through, which is what a retry test needs.
    void publish(const LocalSongRecord &record) override
    {
        if (failures > 0) {
            --failures;
            throw DatabaseError("disk I/O error");
        }
        m_songs.publish(record);
    }
    void trash(const QString &id, Timestamp at) override { m_songs.trash(id, at); }
    void restore(const QString &id, Timestamp at) override { m_songs.restore(id, at); }
    // Skips the failure counter, so a test can stock the library without using up a failure meant
    // for the page.
    void publishDirectly(const LocalSongRecord &record) { m_songs.publish(record); }
    void save(const LocalSongRecord &record) { m_songs.save(record); }

    // Number of publish calls that still have to fail. Zero, the default, makes publish a plain
    // pass-through.
    int failures = 0;

private:
    SqliteLocalSongRepository m_songs;
};

// Answers with whatever the test put in the editor fixture's fields. The
// answers are returned as copies: QCoro's co_return moves from an lvalue.
class FieldFilePicker final : public FilePicker {
public:
    // These three point at the fixture's fields instead of holding values, so a test can change
    // the path after the page is open. Nothing checks them for null: Editor::open has to set them
    // before the page asks for a file.
    std::optional<QString> *openPath = nullptr;
    std::optional<QString> *savePath = nullptr;
    QString *suggestedName = nullptr;

    QCoro::Task<std::optional<QString>> pickOpenFile(QString, FileFilter) override { co_return std::optional<QString>(*openPath); }
    QCoro::Task<std::optional<QString>> pickSaveLocation(QString, QString suggested, FileFilter) override
    {
        *suggestedName = suggested;
        co_return std::optional<QString>(*savePath);
    }
};

// Member order matters. songs is built from temp.database, so temp comes first, and page is
// declared after the repository, the preferences and the picker it points to. Members die in
// reverse order, so the page goes first and can still store its draft while it closes.
struct Editor {
    TempDatabase temp;
    FlakySongs songs{*temp.database};
    InMemoryPreferencesStore preferences;
    std::optional<QString> openPath;
    std::optional<QString> savePath;
    QString suggestedName;
    FieldFilePicker picker;
    // Calling reset() on this is how the tests close the editor. The database and preferences stay
    // behind, so a second open() behaves like coming back to the same library.
    std::unique_ptr<SongEditorPage> page;
    // Set to answer the import question later; unset uses the editor's own message box.
    bool injectConfirmation = false;
    // Holds the editor's callback until the test calls it with true (replace) or false (keep). It
    // lives in the fixture, so it can also be called after the page is gone.
    std::function<void(bool)> pendingAnswer;
    int questions = 0;

    // Without a record the page edits a new song, whose draft is stored under
    // "song-editor-draft-new"; a record with id s1 uses "song-editor-draft-s1". When reopening,
    // reset the page first: make_unique builds the new page before the assignment destroys the old
    // one, so the new page would read the preferences before the old one had stored its draft.
    void open(std::optional<LocalSongRecord> record = std::nullopt)
    {
        SongEditorInputs inputs;
        inputs.songs = &songs;
        inputs.preferences = &preferences;
        inputs.organizationId = organization;
        inputs.record = record;
        // A record without a current revision, such as a song known only by its metadata, starts
        // with an empty source just like a new song.
        inputs.initialText = record && record->currentRevision() ? record->currentRevision()->chordProContent() : QString();
        picker.openPath = &openPath;
        picker.savePath = &savePath;
        picker.suggestedName = &suggestedName;
        inputs.filePicker = &picker;
        // Read once, here, so a test has to set injectConfirmation before open(). Left unset, the
        // page falls back to its own message box.
        if (injectConfirmation) {
            inputs.confirmReplaceSource = [this](QWidget *, std::function<void(bool)> answer) {
                ++questions;
                pendingAnswer = std::move(answer);
            };
        }
        page = std::make_unique<SongEditorPage>(inputs);
        page->show();
    }
    // Returns null when no child of that type has the name. Hidden widgets are found as well, so a
    // test that cares about visibility has to check isVisible() itself. Asking for QWidget matches
    // a widget of whatever class.
    template <typename T>
    T *find(const QString &name) const { return page->findChild<T *>(name); }
    QPlainTextEdit *source() const { return find<QPlainTextEdit>("editor-source"); }
    QPushButton *button(const QString &name) const { return find<QPushButton>(name); }
    // Reads the draft of song s1 only and gives an empty string when there is none. Tests on a new
    // song look up "song-editor-draft-new" themselves.
    QString draft() const { return preferences.values.value("song-editor-draft-s1"); }
    // Replaces the three fields whole. setPlainText also clears the undo history, so tests that
    // undo back to typed text either type it with key clicks or let a later edit be the one
    // undone.
    void type(const QString &title, const QString &artist, const QString &source)
    {
        find<QLineEdit>("editor-title")->setText(title);
        find<QLineEdit>("editor-artist")->setText(artist);
        find<QPlainTextEdit>("editor-source")->setPlainText(source);
    }
};

} // namespace

// QtTest runs the private slots one by one, and a slot ending in _data supplies the rows for the
// slot it is named after. Apart from the real-dialog test, each test builds its own Editor, so
// library and preferences start empty. The clipboard and the application font belong to the whole
// process, so tests using the clipboard set it themselves.
class TestSongEditorPage : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots. One fixed font and size keeps text widths the same for the
    // image comparisons.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void screenshot();
    void importThroughTheRealFileDialog();
    void publishNeedsTitleArtistAndAKey();
    void draftSurvivesClosing();
    void storedKeyIsTheConfirmedKey();
    void importExportAndSections();
    void failedPublishKeepsTheDraftAndAllowsRetry();
    void downwardDragLetsGoOfTheKeyboard();
    void mouseDragKeepsTheFocus();
    void publishingABlankSourceSaysSo();
    void failedPublishCanBeRetried();
    void keySelectorChangesInPlace();
    void wheelOverTheKeySelectorNeedsFocus();
    void fieldsKeepVisibleLabels_data();
    void fieldsKeepVisibleLabels();
    void insertSectionAndImportCanBeUndone();
    void importAsksBeforeReplacingText();
    void importQuestionDoesNotBlock();
    void importReadsOlderEncodings_data();
    void importReadsOlderEncodings();
    void failedExportKeepsTheOldFile();
    void draftOfAnEarlierRevisionIsOffered();
    void restoredDraftCanBeDiscarded();
    void draftIsWrittenOnlyAfterAChange();
    void nextRevisionFollowsTheStoredOnesAndKeepsTheCreator();
    void userTextIsShownAsPlainText();
    void draftBarScreenshot();
    void chordSheetImportIsPreviewedFirst();
    void newerSyntaxImportIsPreviewedRewritten();
    void pasteChordSheetConvertsTheClipboard();
    void previewGoesWithTheEditor();
    void importPreviewScreenshot();
};

// The checks come in a fixed order: title and artist first, then the key. The chords G C D G only
// lead to a suggestion, and a suggestion is not enough to publish until it is confirmed.
void TestSongEditorPage::publishNeedsTitleArtistAndAKey()
{
    Editor editor;
    editor.open();
    // Listening from the start means the single signal expected at the end also proves that the
    // two refused attempts did not close the editor.
    QSignalSpy closed(editor.page.get(), &SongEditorPage::closeRequested);
    editor.type("", "", "[G] [C] [D] [G]");
    editor.page->publish();
    QCOMPARE(editor.page->message(), QString("Title and artist are required before publishing."));
    editor.type("Grace", "Trad", "[G] [C] [D] [G]");
    QVERIFY(editor.find<QWidget>("editor-key-suggestion"));
    editor.page->publish();
    QCOMPARE(editor.page->message(), QString("Select or confirm the song key before publishing."));

    // Confirming turns the suggestion into a manual choice. The panel is then named
    // editor-key-manual, and the selector's object name ends in the chosen key, G.
    editor.find<QPushButton>("editor-key-confirm")->click();
    QVERIFY(editor.find<QWidget>("editor-key-manual"));
    QVERIFY(editor.find<QComboBox>("editor-key-select-G"));
    editor.page->publish();
    QCOMPARE(closed.size(), 1);
    const QList<LocalSongRecord> library = editor.songs.listByOrganization(organization);
    QCOMPARE(library.size(), 1);
    // No change summary was typed, so this text is the one the page supplies for a song's first
    // revision.
    QCOMPARE(library.front().currentRevision()->changeSummary(), std::optional<QString>("Initial publication"));
    QCOMPARE(library.front().currentRevision()->originalKey(), std::optional<QString>("G"));
    QVERIFY(!editor.preferences.values.contains("song-editor-draft-new")); // published: no draft
}

void TestSongEditorPage::draftSurvivesClosing()
{
    Editor editor;
    editor.open();
    editor.type("Half done", "Me", "[C]unfinished");
    // No event loop runs between typing and this reset, so a draft still waiting to be written has
    // to reach the preferences before the page is destroyed.
    editor.page.reset(); // closed without publishing
    QVERIFY(editor.preferences.values.contains("song-editor-draft-new"));
    editor.open();
    QCOMPARE(editor.find<QPlainTextEdit>("editor-source")->toPlainText(), QString("[C]unfinished"));
    QCOMPARE(editor.find<QLineEdit>("editor-title")->text(), QString("Half done"));

    // A draft that is not JSON is dropped.
    editor.page.reset();
    // Inserted after the reset, because closing a page can store a draft of its own under the same
    // key and would overwrite this one.
    editor.preferences.values.insert("song-editor-draft-new", "not json");
    editor.open();
    QCOMPARE(editor.find<QPlainTextEdit>("editor-source")->toPlainText(), QString());
}

// The key saved with a revision counts as confirmed on opening: "Am" is shown as "A minor" without
// asking again. A key directive typed into the source then takes over, which shows as the panel
// changing from manual to explicit, and publishing needs no further confirmation.
void TestSongEditorPage::storedKeyIsTheConfirmedKey()
{
    Editor editor;
    editor.songs.publish(song("s1", "Minor", "A", revision("s1", "s1-r1", 1, "[Am] [Dm]", QString("Am"))));
    editor.open(editor.songs.getByLocalId("s1"));
    QWidget *panel = editor.find<QWidget>("editor-key-manual");
    QVERIFY(panel);
    QCOMPARE(panel->findChild<QLabel *>()->text(), QString("Confirmed key: A minor"));

    editor.find<QPlainTextEdit>("editor-source")->setPlainText("{key: D}\n[Am] [Dm]");
    QVERIFY(editor.find<QWidget>("editor-key-explicit"));
    editor.page->publish();
    QCOMPARE(editor.songs.listRevisions("s1").size(), 2);
    QCOMPARE(editor.songs.listRevisions("s1").front().changeSummary(), std::nullopt);
}

void TestSongEditorPage::importExportAndSections()
{
    QTemporaryDir dir;
    Editor editor;
    editor.open();
    QFile song(dir.filePath("in.cho"));
    QVERIFY(song.open(QIODevice::WriteOnly));
    // The bytes C3 BC and C3 9F are ü and ß in UTF-8. The literal is split before the last e
    // because e is also a hex digit and would otherwise be read as part of the \x9F escape.
    song.write("{title: Imported}\n[G]Gr\xC3\xBC\xC3\x9F" "e");
    song.close();
    editor.openPath = song.fileName();
    // The fixture's picker answers without suspending, so the import is finished when click()
    // returns. The source is still empty, so no question comes up.
    editor.find<QPushButton>("editor-import")->click();
    QCOMPARE(editor.find<QPlainTextEdit>("editor-source")->toPlainText(), QString::fromUtf16(u"{title: Imported}\n[G]Grüße"));

    editor.find<QLineEdit>("editor-title")->setText("Amazing Grace (Live)");
    editor.savePath = dir.filePath("out.cho");
    editor.find<QPushButton>("editor-export")->click();
    // The suggested file name is made from the title: spaces turn into underscores, the
    // parentheses are left out and .cho is added.
    QCOMPARE(editor.suggestedName, QString("Amazing_Grace_Live.cho"));
    QCOMPARE(editor.page->message(), QString("ChordPro source exported."));
    QFile out(dir.filePath("out.cho"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(out.readAll()), QString::fromUtf16(u"{title: Imported}\n[G]Grüße"));

    // The parent folder does not exist, so the file cannot be created. The page has to report that
    // through its message.
    editor.savePath = dir.filePath("missing-folder/out.cho");
    editor.find<QPushButton>("editor-export")->click();
    QCOMPARE(editor.page->message(), QString("Could not export ChordPro source."));

    editor.find<QPlainTextEdit>("editor-source")->setPlainText(QString());
    editor.page->insertSection("chorus", "Refrain");
    QCOMPARE(editor.find<QPlainTextEdit>("editor-source")->toPlainText(),
             QString("{start_of_chorus: Refrain}\n\n{end_of_chorus}"));
    // The opening directive is 26 characters long and its line break is the 27th, so position 27
    // is the empty line between the two directives, where the lyrics go.
    QCOMPARE(editor.find<QPlainTextEdit>("editor-source")->textCursor().position(), 27);
}

// The page keeps working on the record it was opened with, so it learns that the song was trashed
// only when publish is refused. It then has to leave the publishing state, enable the button again
// and keep the text as a draft.
void TestSongEditorPage::failedPublishKeepsTheDraftAndAllowsRetry()
{
    Editor editor;
    editor.songs.publish(song("s1", "T", "A", revision("s1", "s1-r1", 1, "{key: C}\n[C]la", QString("C"))));
    editor.open(*editor.songs.getByLocalId("s1"));
    // Meanwhile the song went to the trash: the repository refuses the revision.
    editor.songs.trash("s1", at(9));
    editor.find<QPlainTextEdit>("editor-source")->setPlainText("{key: C}\n[C]lo");
    editor.page->publish();
    QCOMPARE(editor.page->message(), QString("Something went wrong. Please try again."));
    QVERIFY(!editor.page->publishing());
    QVERIFY(editor.find<QPushButton>("editor-publish")->isEnabled());
    // Closing must not drop the draft either, since nothing was published.
    editor.page.reset();
    QVERIFY(editor.preferences.values.contains("song-editor-draft-s1"));
}

void TestSongEditorPage::screenshot()
{
    Editor editor;
    editor.open();
    editor.type("Lanterns", "Marvola Band", "{title: Lanterns}\n{c: Gently}\n[G]Lanterns on the [D/F#]harbour\n{x}");
    // A fixed size makes the image comparable, and the short wait lets pending layout and paint
    // events run before the page is grabbed.
    editor.page->resize(1000, 700);
    QTest::qWait(10);
    compareWithReference(editor.page->grab().toImage(), "song-editor");
}

// A finger dragged 40 pixels down over the source has to take the focus away from the title field,
// which is what dismisses an on-screen keyboard. Afterwards either nothing has the focus or
// something outside the page has it.
void TestSongEditorPage::downwardDragLetsGoOfTheKeyboard()
{
    Editor editor;
    editor.open();
    editor.page->activateWindow();
    QLineEdit *title = editor.find<QLineEdit>("editor-title");
    title->setFocus();
    QTRY_VERIFY(title->hasFocus());
    // Touch events are sent to the window, not to a widget, so the start point is mapped from the
    // text viewport to the page, which is the top-level widget here. Each touchEvent(...)
    // temporary sends its event when it is destroyed at the end of its statement.
    QWidget *surface = editor.source()->viewport();
    QWindow *window = editor.page->windowHandle();
    // Static, so the touch device is registered once for the whole process.
    static QPointingDevice *finger = QTest::createTouchDevice();
    const QPoint start = surface->mapTo(editor.page.get(), QPoint(50, 20));
    QTest::touchEvent(window, finger).press(0, start, window);
    QTest::touchEvent(window, finger).move(0, start + QPoint(0, 40), window);
    QTest::touchEvent(window, finger).release(0, start + QPoint(0, 40), window);
    QTRY_VERIFY(!QApplication::focusWidget() || !editor.page->isAncestorOf(QApplication::focusWidget()));
}

void TestSongEditorPage::mouseDragKeepsTheFocus()
{
    // Dragging with the mouse selects lines; the keyboard gesture is for touch.
    Editor editor;
    editor.open();
    editor.page->activateWindow();
    editor.source()->setPlainText("one\ntwo\nthree\nfour\nfive");
    editor.source()->setFocus();
    QTRY_VERIFY(editor.source()->hasFocus());
    QWidget *surface = editor.source()->viewport();
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(5, 5));
    // A move is not caused by a button, hence NoButton as the first button argument. The held left
    // button goes into the second one, because the text edit extends the selection only while it
    // sees that button down.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 60), surface->mapToGlobal(QPointF(40, 60)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &move);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(40, 60));
    // Gives a focus change that was queued for later time to happen. Without the wait, the check
    // below could pass too early.
    QTest::qWait(20);
    QVERIFY(editor.source()->hasFocus());
    QVERIFY(editor.source()->textCursor().hasSelection());
}

void TestSongEditorPage::publishingABlankSourceSaysSo()
{
    Editor editor;
    editor.open();
    editor.type("Grace", "Trad", "   \n");
    QVERIFY(editor.find<QWidget>("editor-key-undetected"));
    // Gets past the key check, which would otherwise answer first, so that the blank source is the
    // only thing left to refuse. Spaces and a line break alone count as blank.
    editor.page->confirmKey("G");
    editor.page->publish(); // used to throw out of the button's slot
    QCOMPARE(editor.page->message(), QString("Write or import the ChordPro source before publishing."));
    QVERIFY(!editor.page->publishing());
    QVERIFY(editor.button("editor-publish")->isEnabled());
    QVERIFY(editor.songs.listByOrganization(organization).isEmpty());
}

// The first click hits the injected failure and the second goes through. In between, the button
// must be back to its normal text and enabled, the editor must stay open, and the draft must be
// stored. The draft is removed only once the song is in the library.
void TestSongEditorPage::failedPublishCanBeRetried()
{
    Editor editor;
    editor.open();
    QSignalSpy closed(editor.page.get(), &SongEditorPage::closeRequested);
    editor.type("Grace", "Trad", "{key: G}\n[G]la");
    editor.songs.failures = 1;
    editor.button("editor-publish")->click();
    QCOMPARE(editor.page->message(), QString("Something went wrong. Please try again."));
    QCOMPARE(editor.button("editor-publish")->text(), QString("Publish to library"));
    QVERIFY(editor.button("editor-publish")->isEnabled());
    QCOMPARE(closed.size(), 0);
    // The draft may be written a little after the failure, so this polls instead of checking once.
    QTRY_VERIFY(editor.preferences.values.contains("song-editor-draft-new")); // the work is kept

    editor.button("editor-publish")->click();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(editor.songs.listByOrganization(organization).size(), 1);
    QVERIFY(!editor.preferences.values.contains("song-editor-draft-new"));
}

// Choosing a key must update the existing selector, not replace it, because the choice arrives
// through that selector's own signal. Deleting the sender there would leave Qt returning into a
// destroyed object.
void TestSongEditorPage::keySelectorChangesInPlace()
{
    Editor editor;
    editor.open();
    editor.type("T", "A", "only words");
    // The object name ends in the selected key, so with no key found in plain words it ends in the
    // bare hyphen. QPointer becomes null if the widget is deleted, which is what the checks after
    // each signal rely on.
    const QPointer<QComboBox> selector = editor.find<QComboBox>("editor-key-select-");
    QVERIFY(selector);
    QCOMPARE(selector->currentIndex(), -1);
    // activated is the signal for a choice made by the user. Emitting it by hand does not move the
    // combo box, so the new text checked below shows that the page itself selected the entry.
    emit selector->activated(selector->findData("G"));
    QVERIFY2(selector, "the selector was deleted inside its own signal");
    QCOMPARE(selector->objectName(), QString("editor-key-select-G"));
    QCOMPARE(selector->currentText(), QString("G major"));
    QVERIFY(editor.find<QWidget>("editor-key-manual"));
    emit selector->activated(selector->findData("Em"));
    QVERIFY(selector);
    QCOMPARE(selector->objectName(), QString("editor-key-select-Em"));
    QCOMPARE(selector->currentText(), QString("E minor"));
}

void TestSongEditorPage::wheelOverTheKeySelectorNeedsFocus()
{
    Editor editor;
    editor.open();
    editor.page->activateWindow();
    editor.type("T", "A", "only words");
    QComboBox *selector = editor.find<QComboBox>("editor-key-select-");
    QVERIFY(selector);
    // Sends one wheel notch downwards straight to the selector: angle deltas count in eighths of a
    // degree, so 120 is 15 degrees, the usual step. The pixel delta is left empty.
    const auto wheel = [selector] {
        const QPointF at(selector->width() / 2.0, selector->height() / 2.0);
        QWheelEvent event(at, selector->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(selector, &event);
    };
    // Without focus the notch must change nothing. Otherwise, scrolling past the selector would
    // silently confirm a key for the song.
    wheel(); // passing over it while scrolling the panels
    QCOMPARE(selector->currentIndex(), -1);
    QVERIFY(editor.find<QWidget>("editor-key-undetected"));
    QCOMPARE(selector->objectName(), QString("editor-key-select-"));

    selector->setFocus();
    QTRY_VERIFY(selector->hasFocus());
    // With focus the same notch moves from no selection (-1) to the first entry, C major, and that
    // counts as a manual choice.
    wheel(); // on purpose
    QCOMPARE(selector->currentText(), QString("C major"));
    QVERIFY(editor.find<QWidget>("editor-key-manual"));
}

// Each row pairs a label's exact text with the object name of the field it describes. The star is
// on title and artist, the two fields publish() insists on by name.
void TestSongEditorPage::fieldsKeepVisibleLabels_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("field");
    QTest::newRow("title") << "Title *" << "editor-title";
    QTest::newRow("artist") << "Artist *" << "editor-artist";
    QTest::newRow("change summary") << "Change summary" << "editor-change-summary";
    QTest::newRow("source") << "ChordPro source" << "editor-source";
}

void TestSongEditorPage::fieldsKeepVisibleLabels()
{
    QFETCH(QString, label);
    QFETCH(QString, field);
    Editor editor;
    editor.open();
    // The fields are filled on purpose: placeholder text disappears once there is content, while a
    // real label has to stay.
    editor.type("Lanterns", "Marvola Band", "[G]Lanterns");
    editor.find<QLineEdit>("editor-change-summary")->setText("Fixed the bridge");
    QWidget *target = editor.find<QWidget>(field);
    QVERIFY(target);
    QLabel *shown = nullptr;
    for (QLabel *candidate : editor.page->findChildren<QLabel *>()) {
        if (candidate->text() == label)
            shown = candidate;
    }
    QVERIFY2(shown, qPrintable("no label " + label));
    QVERIFY(shown->isVisible());
    // The buddy link ties the label to its field, so matching text alone is not enough; the label
    // has to belong to this very widget.
    QCOMPARE(shown->buddy(), target);
}

void TestSongEditorPage::insertSectionAndImportCanBeUndone()
{
    QTemporaryDir dir;
    Editor editor;
    editor.open();
    QPlainTextEdit *source = editor.source();
    // Typed with key clicks, because setPlainText would reset the undo history. The section starts
    // on a new line since the cursor stands after text, and an empty label leaves out the colon
    // part of the directive.
    QTest::keyClicks(source, "la la");
    editor.page->insertSection("chorus", "");
    QCOMPARE(source->toPlainText(), QString("la la\n{start_of_chorus}\n\n{end_of_chorus}"));
    // One undo has to remove the whole section, line break included, so the insertion must be a
    // single undo step.
    source->undo();
    QCOMPARE(source->toPlainText(), QString("la la"));

    QFile file(dir.filePath("in.cho"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{title: New}");
    file.close();
    editor.openPath = file.fileName();
    // clear() drops the earlier undo steps, and the new typing makes the source non-empty, so the
    // import below has to ask.
    editor.source()->clear();
    QTest::keyClicks(source, "mine");
    editor.page->importFile();
    auto *box = editor.page->findChild<QMessageBox *>("editor-import-confirm");
    QVERIFY(box);
    box->findChild<QPushButton *>("editor-import-replace")->click();
    QCOMPARE(source->toPlainText(), QString("{title: New}"));
    // The replacement is one undo step too: a single undo goes from the imported text straight to
    // "mine", without an empty source in between.
    source->undo();
    QCOMPARE(source->toPlainText(), QString("mine"));
}

// The question is answered by hand here, so the state between asking and answering can be checked.
// It covers an empty source, a refusal, an acceptance and an answer that comes too late.
void TestSongEditorPage::importAsksBeforeReplacingText()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("in.cho"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{title: Imported}");
    file.close();
    Editor editor;
    editor.injectConfirmation = true;
    editor.open();
    editor.openPath = file.fileName();

    // An empty source is filled without a question.
    editor.page->importFile();
    QCOMPARE(editor.questions, 0);
    QCOMPARE(editor.source()->toPlainText(), QString("{title: Imported}"));

    editor.source()->setPlainText("[G]typed by hand");
    editor.page->importFile();
    QCOMPARE(editor.questions, 1);
    QCOMPARE(editor.source()->toPlainText(), QString("[G]typed by hand")); // nothing replaced before the answer
    editor.pendingAnswer(false);
    QCOMPARE(editor.source()->toPlainText(), QString("[G]typed by hand"));

    editor.page->importFile();
    QCOMPARE(editor.questions, 2);
    editor.pendingAnswer(true);
    QCOMPARE(editor.source()->toPlainText(), QString("{title: Imported}"));

    // An answer arriving after the editor closed is dropped.
    editor.source()->setPlainText("again");
    editor.page->importFile();
    editor.page.reset();
    // Nothing is compared here: the check is that the call returns normally. The callback outlives
    // the page, so it has to notice that the page is gone before touching it.
    editor.pendingAnswer(true);
}

// The editor's own message box must be shown without a nested event loop. If it ran one, click()
// would not return until the box was answered, and the lines that look for the box would never be
// reached.
void TestSongEditorPage::importQuestionDoesNotBlock()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("in.cho"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{title: Imported}");
    file.close();
    Editor editor;
    editor.open();
    editor.openPath = file.fileName();
    editor.source()->setPlainText("keep me");
    editor.button("editor-import")->click(); // returns at once: no nested event loop
    auto *box = editor.page->findChild<QMessageBox *>("editor-import-confirm");
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(editor.source()->toPlainText(), QString("keep me"));
    box->button(QMessageBox::Cancel)->click();
    QCOMPARE(editor.source()->toPlainText(), QString("keep me"));
}

// The rows hold the same text in five encodings. The note names the encoding where the file was
// not UTF-8 and is empty for UTF-8, with or without a byte order mark.
void TestSongEditorPage::importReadsOlderEncodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("note");
    const QString text = QString::fromUtf16(u"{title: No\u00EBl}\n[D]\u2018Caf\u00E9\u2019");
    // Both arrays start with their byte order mark: FF FE for low byte first, FE FF for high byte
    // first.
    QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    // Each QChar is one 16-bit unit, split here into two bytes. For é, U+00E9, the first array
    // gets E9 00 and the second 00 E9; for the quote U+2018 they get 18 20 and 20 18.
    for (QChar c : text) {
        le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    QTest::newRow("UTF-16 LE") << le << "Imported as UTF-16.";
    QTest::newRow("UTF-16 BE") << be << "Imported as UTF-16.";
    // EB followed by a plain l is not valid UTF-8, so the bytes have to be read another way. 91
    // and 92 are curly quotes in Windows-1252 but control characters in Latin-1, so this row tells
    // the two apart. The literal is split because the C of Caf is a hex digit.
    QTest::newRow("Windows-1252") << QByteArray("{title: No\xEBl}\n[D]\x91" "Caf\xE9\x92") << "Imported as Windows-1252.";
    // The mark must not reach the editor: left in, it would sit as an invisible character before
    // the first directive.
    QTest::newRow("UTF-8 with a mark") << "\xEF\xBB\xBF" + text.toUtf8() << QString();
    QTest::newRow("UTF-8") << text.toUtf8() << QString();
}

void TestSongEditorPage::importReadsOlderEncodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, note);
    QTemporaryDir dir;
    QFile file(dir.filePath("in.cho"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    Editor editor;
    editor.open();
    editor.openPath = file.fileName();
    editor.button("editor-import")->click();
    QCOMPARE(editor.source()->toPlainText(), QString::fromUtf16(u"{title: No\u00EBl}\n[D]\u2018Caf\u00E9\u2019"));
    QCOMPARE(editor.page->message(), note);
}

// An export has to replace the file as a whole or leave it untouched. A write that breaks off, a
// folder in the way and a normal overwrite are tried in turn on the same open editor.
void TestSongEditorPage::failedExportKeepsTheOldFile()
{
    QTemporaryDir dir;
    Editor editor;
    editor.open();
    // The directive with its line break is 9 bytes and the filler 8000, so the export is 8009
    // bytes, well over the 1024-byte limit set below.
    editor.type("Song", "Me", "{key: G}\n" + QString(8000, u'x'));
    const QString target = dir.filePath("song.cho");
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("{title: The old version}");
    old.close();
    editor.savePath = target;

#ifdef Q_OS_UNIX
    // The disk fills up part-way through the write.
    std::signal(SIGXFSZ, SIG_IGN);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error the page can handle, much as on a full disk.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    editor.button("editor-export")->click();
    // The limit holds for the whole process, so it is lifted before the results are checked. A
    // failed check returns from the test at once and would otherwise leave later tests with the
    // small limit.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
    QCOMPARE(editor.page->message(), QString("Could not export ChordPro source."));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("{title: The old version}"));
    old.close();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"song.cho"}); // no half-written leftovers
#endif

    // A folder where the file should go stays a folder.
    QVERIFY(QDir(dir.path()).mkdir("folder.cho"));
    editor.savePath = dir.filePath("folder.cho");
    editor.button("editor-export")->click();
    QCOMPARE(editor.page->message(), QString("Could not export ChordPro source."));
    QVERIFY(QFileInfo(dir.filePath("folder.cho")).isDir());

    // The same editor and target now succeed, so the two failures left nothing behind that blocks
    // a later export. The size matches the 9 + 8000 bytes computed from the source.
    editor.savePath = target;
    editor.button("editor-export")->click();
    QCOMPARE(editor.page->message(), QString("ChordPro source exported."));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.size(), qint64(8009));
}

// A draft remembers the revision it was started from. If that is not the song's current revision,
// the page shows the current text and only offers the draft, so that newer work is not covered up
// unnoticed.
void TestSongEditorPage::draftOfAnEarlierRevisionIsOffered()
{
    Editor editor;
    editor.songs.publish(song("s1", "T", "A", revision("s1", "s1-r1", 1, "{key: C}\n[C]one", QString("C"))));
    editor.songs.publish(song("s1", "T", "A", revision("s1", "s1-r2", 2, "{key: C}\n[C]two", QString("C"))));
    // Written while revision 1 was current; revision 2 arrived since.
    editor.preferences.values.insert(
        "song-editor-draft-s1",
        EditorDraft{"{key: C}\n[C]draft", "T", "A", "", std::nullopt, QString("s1-r1")}.encode());
    // The song is now at s1-r2 while the draft is based on s1-r1, so the page opens with the text
    // of revision 2 and the bar offers both restore and discard.
    editor.open(*editor.songs.getByLocalId("s1"));
    QCOMPARE(editor.source()->toPlainText(), QString("{key: C}\n[C]two"));
    QWidget *bar = editor.find<QWidget>("editor-draft-bar");
    QVERIFY(bar->isVisible());
    QVERIFY(bar->findChild<QLabel *>()->text().contains("You have an unsaved draft from an earlier revision."));
    QVERIFY(editor.button("editor-restore-draft")->isVisible());
    QVERIFY(editor.button("editor-discard-draft")->isVisible());

    editor.button("editor-restore-draft")->click();
    QCOMPARE(editor.source()->toPlainText(), QString("{key: C}\n[C]draft"));
    QVERIFY(!editor.button("editor-restore-draft")->isVisible());
    QVERIFY(editor.button("editor-discard-draft")->isVisible());
    // Restoring is an ordinary edit that undo takes back. The redo that follows puts the draft
    // text in again, so that closing the page has a change to store.
    editor.source()->undo();
    QCOMPARE(editor.source()->toPlainText(), QString("{key: C}\n[C]two"));
    editor.source()->redo();
    editor.page.reset();
    // Still a draft of revision 1: offered again, never applied silently.
    QCOMPARE(EditorDraft::decode(editor.draft())->baseRevisionId, std::optional<QString>("s1-r1"));

    // A draft from before drafts knew their revision is offered too.
    editor.preferences.values.insert("song-editor-draft-s1",
                                     R"({"source":"old","title":"T","artist":"A","changeSummary":"","manuallyConfirmedKey":null})");
    // This JSON has no base revision at all. That is treated like a draft of another revision:
    // offered, not applied.
    editor.open(*editor.songs.getByLocalId("s1"));
    QCOMPARE(editor.source()->toPlainText(), QString("{key: C}\n[C]two"));
    // Discarding an offered draft deletes it from the preferences and leaves the source alone,
    // since the draft never got into the editor.
    editor.button("editor-discard-draft")->click();
    QVERIFY(!editor.find<QWidget>("editor-draft-bar")->isVisible());
    QVERIFY(!editor.preferences.values.contains("song-editor-draft-s1"));
    QCOMPARE(editor.source()->toPlainText(), QString("{key: C}\n[C]two"));
}

// Here the draft is based on the revision that is still current, so reopening applies it straight
// away. The bar then offers only discard, as there is nothing left to restore.
void TestSongEditorPage::restoredDraftCanBeDiscarded()
{
    Editor editor;
    editor.songs.publish(song("s1", "Title", "Artist", revision("s1", "s1-r1", 1, "{key: C}\n[C]one", QString("C"))));
    editor.open(*editor.songs.getByLocalId("s1"));
    QVERIFY(!editor.find<QWidget>("editor-draft-bar")->isVisible());
    editor.source()->setPlainText("{key: C}\n[C]changed");
    editor.find<QLineEdit>("editor-title")->setText("New title");
    editor.page.reset();
    QCOMPARE(EditorDraft::decode(editor.draft())->baseRevisionId, std::optional<QString>("s1-r1"));

    editor.open(*editor.songs.getByLocalId("s1"));
    QCOMPARE(editor.source()->toPlainText(), QString("{key: C}\n[C]changed"));
    QVERIFY(editor.find<QWidget>("editor-draft-bar")->isVisible());
    QVERIFY(!editor.button("editor-restore-draft")->isVisible());
    // Discarding an applied draft has to bring back the stored text and title as well as delete
    // the draft.
    editor.button("editor-discard-draft")->click();
    QCOMPARE(editor.source()->toPlainText(), QString("{key: C}\n[C]one"));
    QCOMPARE(editor.find<QLineEdit>("editor-title")->text(), QString("Title"));
    QVERIFY(!editor.find<QWidget>("editor-draft-bar")->isVisible());
    QVERIFY(!editor.preferences.values.contains("song-editor-draft-s1"));
    // Closing after the discard must not write the draft again: putting the stored values back
    // into the fields may not count as a change by the user.
    editor.page.reset();
    QVERIFY(!editor.preferences.values.contains("song-editor-draft-s1"));
}

void TestSongEditorPage::draftIsWrittenOnlyAfterAChange()
{
    Editor editor;
    editor.songs.publish(song("s1", "T", "A", revision("s1", "s1-r1", 1, "{key: C}\n[C]one", QString("C"))));
    editor.open(*editor.songs.getByLocalId("s1"));
    editor.page.reset(); // opened and closed: nothing to keep
    QVERIFY(!editor.preferences.values.contains("song-editor-draft-s1"));

    editor.open(*editor.songs.getByLocalId("s1"));
    // Changing the summary alone is enough to make a draft, even with the source untouched. The
    // page stays open here, so the draft has to be written without waiting for the close.
    editor.find<QLineEdit>("editor-change-summary")->setText("tidy");
    QTRY_VERIFY(editor.preferences.values.contains("song-editor-draft-s1"));
    const EditorDraft written = *EditorDraft::decode(editor.draft());
    QCOMPARE(written.changeSummary, QString("tidy"));
    QCOMPARE(written.baseRevisionId, std::optional<QString>("s1-r1"));
}

// The next revision number has to come from the revisions in the repository, not from the record
// the page was given. The new revision belongs to the local profile, while the song keeps its
// original creator and creation time.
void TestSongEditorPage::nextRevisionFollowsTheStoredOnesAndKeepsTheCreator()
{
    Editor editor;
    // Builds the song's metadata with a chosen creator. Without a current revision the revision id
    // stays empty too, which is how the metadata-only record below is made.
    const auto songBy = [](const QString &creator, std::optional<SongRevision> current) {
        return Song({.id = "s1", .organizationId = organization, .title = "T", .artist = "A",
                     .currentRevisionId = current ? std::optional(current->id()) : std::nullopt,
                     .status = SongStatus::active, .createdBy = creator, .createdAt = at(1)});
    };
    for (int number : {1, 2}) {
        const SongRevision stored = revision("s1", QString("s1-r%1").arg(number), number, "{key: C}\n[C]la", QString("C"));
        editor.songs.publishDirectly(LocalSongRecord({.song = songBy("ana", stored), .currentRevision = stored,
                                                      .downloadState = LocalDownloadState::downloaded,
                                                      .syncState = LocalSyncState::clean, .localUpdatedAt = at(2),
                                                      .downloadedAt = at(2)}));
    }
    // The library knows the song only by its metadata: its current revision was never downloaded here.
    const LocalSongRecord metadataOnly({.song = songBy("ana", std::nullopt),
                                        .downloadState = LocalDownloadState::metadataOnly,
                                        .syncState = LocalSyncState::clean, .localUpdatedAt = at(2)});
    // The record carries no current revision, although the repository already holds revisions 1
    // and 2.
    editor.open(metadataOnly);
    QSignalSpy closed(editor.page.get(), &SongEditorPage::closeRequested);
    editor.type("T", "A", "{key: D}\n[D]new");
    editor.page->publish();
    QCOMPARE(editor.page->message(), QString());
    QCOMPARE(closed.size(), 1);
    const LocalSongRecord stored = *editor.songs.getByLocalId("s1");
    // Counting from the opened record alone would give 1 and clash with a stored revision;
    // counting from the repository gives 2 + 1 = 3.
    QCOMPARE(stored.currentRevision()->revisionNumber(), 3);
    QCOMPARE(stored.currentRevision()->createdBy(), QString("local-profile"));
    QCOMPARE(stored.song().createdBy(), QString("ana"));
    QCOMPARE(stored.song().createdAt(), at(1));
}

void TestSongEditorPage::userTextIsShownAsPlainText()
{
    Editor editor;
    editor.open();
    editor.type("<b>Bold</b> move", "<i>Band</i>", "{title: <b>Bold</b> move}\n{c: <i>softly</i>}\n[G]<u>la</u>");
    QLabel *title = editor.find<QLabel>("editor-preview-title");
    QVERIFY(title);
    QCOMPARE(title->text(), QString("<b>Bold</b> move"));
    // By default a QLabel guesses the format and would render text like this as rich text.
    // PlainText has to be set explicitly for the tags to appear as typed.
    QCOMPARE(title->textFormat(), Qt::PlainText);
    // Checks each preview label that shows a less-than sign, so comments and lyrics are covered
    // besides the title.
    for (QLabel *label : editor.find<QWidget>("editor-preview")->findChildren<QLabel *>()) {
        if (label->text().contains(u'<'))
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    // The source has one comment directive, so exactly one label may carry the comment name
    // prefix. This also ensures that the comment was rendered and that the loop above did not
    // simply miss it.
    QCOMPARE(editor.find<QWidget>("editor-preview")->findChildren<QLabel *>(QRegularExpression("^editor-preview-comment-")).size(), 1);
}

void TestSongEditorPage::draftBarScreenshot()
{
    Editor editor;
    // The draft below is based on s1-r0, which differs from the current s1-r2, so the page shows
    // the bar that offers an earlier draft. The ids decide this; the revision number is 1.
    editor.songs.publish(song("s1", "Lanterns", "Marvola Band",
                              revision("s1", "s1-r2", 1, "{key: G}\n[G]Lanterns on the [D/F#]harbour", QString("G"))));
    editor.preferences.values.insert(
        "song-editor-draft-s1",
        EditorDraft{"{key: G}\n[G]Lanterns", "Lanterns", "Marvola Band", "", std::nullopt, QString("s1-r0")}.encode());
    editor.open(*editor.songs.getByLocalId("s1"));
    editor.page->resize(1000, 700);
    QTest::qWait(10);
    compareWithReference(editor.page->grab().toImage(), "song-editor-draft");
}

// The whole road a user takes: the button, the platform's dialog, the file.
void TestSongEditorPage::importThroughTheRealFileDialog()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("real.cho"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{title: From disk}");
    file.close();
    // The stores and the picker are declared before the window. Adding the page to the layout
    // makes it a child of the window, so the page is destroyed with the window while the objects
    // it points to still exist.
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    InMemoryPreferencesStore preferences;
    DialogFilePicker picker;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    SongEditorInputs inputs;
    inputs.songs = &songs;
    inputs.preferences = &preferences;
    inputs.organizationId = organization;
    inputs.filePicker = &picker;
    auto *page = new SongEditorPage(inputs);
    layout->addWidget(page);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    page->findChild<QPushButton *>("editor-import")->click();
    QFileDialog *dialog = nullptr;
    // The dialog appears some time after the click, so the search repeats until it is there and
    // visible. The extra parentheses keep the assignment and the visibility test together as one
    // condition.
    QTRY_VERIFY((dialog = window.findChild<QFileDialog *>()) && dialog->isVisible());
    dialog->selectFile(file.fileName());
    // accept() is protected in QFileDialog, so it is called by name through the meta-object
    // system. This stands for pressing the dialog's Open button.
    QMetaObject::invokeMethod(dialog, "accept");
    auto *source = page->findChild<QPlainTextEdit *>("editor-source");
    // The import resumes only after the dialog has reported its file, so the text is polled for.
    QTRY_COMPARE(source->toPlainText(), QString("{title: From disk}"));

    // Tab leaves the source instead of typing a tab into the song.
    source->setFocus();
    QTest::keyClick(source, Qt::Key_Tab);
    QCOMPARE(source->toPlainText(), QString("{title: From disk}"));
    QVERIFY(!source->hasFocus());
}

namespace {

// Returns the full path, or an empty string if the file cannot be opened. The QFile closes and
// flushes when the function ends, so the content is on disk before the caller uses the path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return file.fileName();
}

// The open preview; a closed one waits for deleteLater and does not count.
QDialog *importPreview(const Editor &editor)
{
    // Dialogs are looked up as children of the page, and the first visible one is returned. Null
    // therefore means that no preview is open, which tests use to check that one has closed or
    // never appeared.
    for (QDialog *dialog : editor.page->findChildren<QDialog *>("editor-import-preview"))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

// Needs an open preview: the result of importPreview is used without a null check, so tests check
// that the preview is there first or know that it must be.
QString previewText(const Editor &editor)
{
    return importPreview(editor)->findChild<QPlainTextEdit *>("editor-import-preview-text")->toPlainText();
}

// Takes the button by object name. After a click on import or cancel the dialog is no longer
// visible, so a further call needs a new preview.
void clickPreview(const Editor &editor, const char *button)
{
    importPreview(editor)->findChild<QPushButton *>(button)->click();
}

// Chords stand in a line above the words, and their column decides where they go. In the first
// pair D/F# starts at column 12, above the t of "the". In the second, C is at column 12 too, above
// the a of "[water]". The CRLF line ends are deliberate: the converted text has plain line feeds.
const char *const lanternsSheet = "Lanterns - Marvola Band\r\n\r\nVerse 1:\r\nG           D/F#\r\nLanterns on the harbour\r\n"
                                  "Em          C\r\nlight the [water] way\r\n\r\nChorus\r\nC   G   D\r\n";
// Section headings become directives, with the end placed before the blank line, and a line of
// chords without words keeps them side by side. The square brackets of "[water]" become U+2045 and
// U+2046, since real ones would be read as a chord.
const char *const lanternsChordPro = "{title: Lanterns}\n{artist: Marvola Band}\n\n{start_of_verse: Verse 1}\n"
                                     "[G]Lanterns on [D/F#]the harbour\n[Em]light the \u2045w[C]ater\u2046 way\n"
                                     "{end_of_verse}\n\n{start_of_chorus: Chorus}\n[C][G][D]\n{end_of_chorus}\n";

} // namespace

// A chord sheet (.txt) is shown converted, with the notes, and replaces the
// source only on "Import"; Undo brings the typed text back.
void TestSongEditorPage::chordSheetImportIsPreviewedFirst()
{
    QTemporaryDir dir;
    Editor editor;
    // With the question injected, the counter can show that the preview does not ask a second
    // time.
    editor.injectConfirmation = true;
    editor.open();
    editor.source()->setPlainText("mine");
    editor.openPath = writeFile(dir, "lanterns.txt", lanternsSheet);

    editor.button("editor-import")->click();
    QDialog *preview = importPreview(editor);
    QVERIFY(preview);
    QTRY_VERIFY(preview->isVisible());
    QVERIFY(preview->isModal());
    QCOMPARE(preview->windowTitle(), QString("Import chord sheet"));
    QCOMPARE(previewText(editor), QString::fromUtf8(lanternsChordPro));
    auto *notes = preview->findChild<QLabel *>("editor-import-preview-notes");
    QVERIFY(notes->isVisibleTo(preview));
    QCOMPARE(notes->text(), QString("Notes:\nLine 1: Read as the title and artist.\nLine 7: Brackets and braces in the "
                                    "lyrics are written as look-alikes so that they stay text."));
    // The warning about replacing text depends on the source having some. The test for newer
    // syntax starts from an empty source and expects no such words.
    QVERIFY(preview->findChild<QLabel *>("editor-import-preview-summary")->text().contains("replaces the text"));
    QCOMPARE(editor.source()->toPlainText(), QString("mine"));
    QCOMPARE(editor.questions, 0); // the preview is the question

    clickPreview(editor, "editor-import-preview-cancel");
    QCOMPARE(editor.source()->toPlainText(), QString("mine"));
    QVERIFY(!importPreview(editor));

    editor.button("editor-import")->click();
    QVERIFY(importPreview(editor));
    clickPreview(editor, "editor-import-preview-import");
    QCOMPARE(editor.source()->toPlainText(), QString::fromUtf8(lanternsChordPro));
    // The converted song parses cleanly: no parse notes panel.
    QVERIFY(!editor.find<QLabel>("editor-diagnostics")->isVisible());
    editor.source()->undo();
    QCOMPARE(editor.source()->toPlainText(), QString("mine"));
}

// Newer ChordPro syntax is rewritten before it goes in, and because that changes the file, the
// result is previewed first. The image line is dropped with a note, the label attribute becomes
// the classic form, and {eoc} stays as it was.
void TestSongEditorPage::newerSyntaxImportIsPreviewedRewritten()
{
    QTemporaryDir dir;
    Editor editor;
    editor.open();
    editor.openPath = writeFile(dir, "newer.cho", "{title: T}\n{image src=\"a.png\"}\n{soc label=\"Refrain\"}\n[G]la\n{eoc}\n");
    editor.page->importFile();
    QVERIFY(importPreview(editor));
    QCOMPARE(importPreview(editor)->windowTitle(), QString("Import ChordPro"));
    QCOMPARE(previewText(editor), QString("{title: T}\n{start_of_chorus: Refrain}\n[G]la\n{eoc}\n"));
    QCOMPARE(importPreview(editor)->findChild<QLabel *>("editor-import-preview-notes")->text(),
             QString("Notes:\nLine 2: Dropped an image: songs here are text only."));
    QVERIFY(!importPreview(editor)->findChild<QLabel *>("editor-import-preview-summary")->text().contains("replaces"));
    clickPreview(editor, "editor-import-preview-import");
    QCOMPARE(editor.source()->toPlainText(), QString("{title: T}\n{start_of_chorus: Refrain}\n[G]la\n{eoc}\n"));

    // Classic ChordPro in a .txt file goes straight in, as before.
    editor.source()->clear();
    // The content decides, not the file extension: a .txt file that already holds classic ChordPro
    // needs no conversion and therefore no preview.
    editor.openPath = writeFile(dir, "classic.txt", "{title: Plain}\n[C]la");
    editor.page->importFile();
    QVERIFY(!importPreview(editor));
    QCOMPARE(editor.source()->toPlainText(), QString("{title: Plain}\n[C]la"));
}

void TestSongEditorPage::pasteChordSheetConvertsTheClipboard()
{
    Editor editor;
    editor.open();
    editor.page->activateWindow();
    editor.source()->setFocus();
    QTRY_VERIFY(editor.source()->hasFocus());

    // Set explicitly, because the clipboard is shared by the whole process and may still hold text
    // from another test.
    QGuiApplication::clipboard()->setText(QString());
    QTest::keyClick(editor.source(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(editor.page->message(), QString("The clipboard holds no text to convert."));
    QVERIFY(!importPreview(editor));

    QGuiApplication::clipboard()->setText("G   C\nla la la\n");
    // C is at column 4 of the chord line, above the a of the second "la", so the result is "[G]la
    // l[C]a la".
    QTest::keyClick(editor.source(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(importPreview(editor));
    QCOMPARE(previewText(editor), QString("[G]la l[C]a la\n"));
    QCOMPARE(editor.source()->toPlainText(), QString()); // Ctrl+Shift+V did not paste the raw text
    clickPreview(editor, "editor-import-preview-import");
    QCOMPARE(editor.source()->toPlainText(), QString("[G]la l[C]a la\n"));

    // The button does the same.
    QGuiApplication::clipboard()->setText("D\nle\n");
    // The source already holds the previous song by now. The import replaces it as a whole and
    // does not insert at the cursor.
    editor.button("editor-paste-chord-sheet")->click();
    QCOMPARE(previewText(editor), QString("[D]le\n"));
    clickPreview(editor, "editor-import-preview-import");
    QCOMPARE(editor.source()->toPlainText(), QString("[D]le\n"));

    // From anywhere in the window; a sheet that names its song fills blank
    // title and artist, and a filled one stays.
    auto *title = editor.find<QLineEdit>("editor-title");
    auto *artist = editor.find<QLineEdit>("editor-artist");
    editor.find<QPushButton>("editor-paste-chord-sheet")->setFocus();
    QGuiApplication::clipboard()->setText("Harbour Song - The Lanterns\n\nG   C\nla la la\n");
    // The focus is on a button here, so the shortcut has to work for the page and not only inside
    // the source field.
    QTest::keyClick(editor.find<QPushButton>("editor-paste-chord-sheet"), Qt::Key_V,
                    Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(importPreview(editor));
    clickPreview(editor, "editor-import-preview-import");
    QCOMPARE(title->text(), QString("Harbour Song"));
    QCOMPARE(artist->text(), QString("The Lanterns"));
    title->setText("Mine");
    QGuiApplication::clipboard()->setText("Other Song - Other Band\n\nD\nle\n");
    // The artist still holds the value filled in by the previous import. That counts as filled, so
    // neither field takes a name from this sheet.
    editor.page->pasteChordSheet();
    clickPreview(editor, "editor-import-preview-import");
    QCOMPARE(title->text(), QString("Mine"));
    QCOMPARE(artist->text(), QString("The Lanterns"));
}

// The preview has to be destroyed together with the page, or its import button would act on an
// editor that no longer exists. QPointer turns null only on real deletion, so merely hiding the
// dialog would not pass.
void TestSongEditorPage::previewGoesWithTheEditor()
{
    Editor editor;
    editor.open();
    QGuiApplication::clipboard()->setText("G\nla\n");
    editor.page->pasteChordSheet();
    QPointer<QDialog> preview = importPreview(editor);
    QVERIFY(preview);
    editor.page.reset();
    QVERIFY(!preview);
}

void TestSongEditorPage::importPreviewScreenshot()
{
    QTemporaryDir dir;
    Editor editor;
    editor.open();
    editor.page->resize(1000, 700);
    editor.openPath = writeFile(dir, "lanterns.txt", lanternsSheet);
    editor.page->importFile();
    QDialog *preview = importPreview(editor);
    QVERIFY(preview);
    // Resizes the dialog itself, because the image is grabbed from the dialog and not from the
    // page behind it.
    preview->resize(640, 520);
    QTest::qWait(10);
    compareWithReference(preview->grab().toImage(), "song-editor-import-preview");
}

// Supplies main() with the QApplication that the widgets need. The moc file is included after it
// because the test class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestSongEditorPage)
#include "tst_song_editor_page.moc"

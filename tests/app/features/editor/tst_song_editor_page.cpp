// The song editor driven offscreen over a real library file.

#include "../../data/local/local_fixtures.h"
#include "app/core/platform/preferences_store.h"
#include "app/features/editor/song_editor_page.h"
#include "support/screenshots.h"

#include <QApplication>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

struct Editor {
    TempDatabase temp;
    SqliteLocalSongRepository songs{*temp.database};
    InMemoryPreferencesStore preferences;
    std::optional<QString> openPath;
    std::optional<QString> savePath;
    QString suggestedName;
    std::unique_ptr<SongEditorPage> page;

    void open(std::optional<LocalSongRecord> record = std::nullopt)
    {
        SongEditorInputs inputs;
        inputs.songs = &songs;
        inputs.preferences = &preferences;
        inputs.organizationId = organization;
        inputs.record = record;
        inputs.initialText = record && record->currentRevision() ? record->currentRevision()->chordProContent() : QString();
        inputs.pickChordProFile = [this] { return openPath; };
        inputs.pickSaveLocation = [this](const QString &name) {
            suggestedName = name;
            return savePath;
        };
        page = std::make_unique<SongEditorPage>(inputs);
        page->show();
    }
    template <typename T>
    T *find(const QString &name) const { return page->findChild<T *>(name); }
    void type(const QString &title, const QString &artist, const QString &source)
    {
        find<QLineEdit>("editor-title")->setText(title);
        find<QLineEdit>("editor-artist")->setText(artist);
        find<QPlainTextEdit>("editor-source")->setPlainText(source);
    }
};

} // namespace

class TestSongEditorPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void screenshot();
    void publishNeedsTitleArtistAndAKey();
    void draftSurvivesClosing();
    void storedKeyIsTheConfirmedKey();
    void importExportAndSections();
    void failedPublishKeepsTheDraftAndAllowsRetry();
    void downwardDragLetsGoOfTheKeyboard();
};

void TestSongEditorPage::publishNeedsTitleArtistAndAKey()
{
    Editor editor;
    editor.open();
    QSignalSpy closed(editor.page.get(), &SongEditorPage::closeRequested);
    editor.type("", "", "[G] [C] [D] [G]");
    editor.page->publish();
    QCOMPARE(editor.page->message(), QString("Title and artist are required before publishing."));
    editor.type("Grace", "Trad", "[G] [C] [D] [G]");
    QVERIFY(editor.find<QWidget>("editor-key-suggestion"));
    editor.page->publish();
    QCOMPARE(editor.page->message(), QString("Select or confirm the song key before publishing."));

    editor.find<QPushButton>("editor-key-confirm")->click();
    QVERIFY(editor.find<QWidget>("editor-key-manual"));
    QVERIFY(editor.find<QComboBox>("editor-key-select-G"));
    editor.page->publish();
    QCOMPARE(closed.size(), 1);
    const QList<LocalSongRecord> library = editor.songs.listByOrganization(organization);
    QCOMPARE(library.size(), 1);
    QCOMPARE(library.front().currentRevision()->changeSummary(), std::optional<QString>("Initial publication"));
    QCOMPARE(library.front().currentRevision()->originalKey(), std::optional<QString>("G"));
    QVERIFY(!editor.preferences.values.contains("song-editor-draft-new")); // published: no draft
}

void TestSongEditorPage::draftSurvivesClosing()
{
    Editor editor;
    editor.open();
    editor.type("Half done", "Me", "[C]unfinished");
    editor.page.reset(); // closed without publishing
    QVERIFY(editor.preferences.values.contains("song-editor-draft-new"));
    editor.open();
    QCOMPARE(editor.find<QPlainTextEdit>("editor-source")->toPlainText(), QString("[C]unfinished"));
    QCOMPARE(editor.find<QLineEdit>("editor-title")->text(), QString("Half done"));

    // A draft that is not JSON is dropped.
    editor.page.reset();
    editor.preferences.values.insert("song-editor-draft-new", "not json");
    editor.open();
    QCOMPARE(editor.find<QPlainTextEdit>("editor-source")->toPlainText(), QString());
}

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
    song.write("{title: Imported}\n[G]Gr\xC3\xBC\xC3\x9F" "e");
    song.close();
    editor.openPath = song.fileName();
    editor.find<QPushButton>("editor-import")->click();
    QCOMPARE(editor.find<QPlainTextEdit>("editor-source")->toPlainText(), QString::fromUtf16(u"{title: Imported}\n[G]Grüße"));

    editor.find<QLineEdit>("editor-title")->setText("Amazing Grace (Live)");
    editor.savePath = dir.filePath("out.cho");
    editor.find<QPushButton>("editor-export")->click();
    QCOMPARE(editor.suggestedName, QString("Amazing_Grace_Live.cho"));
    QCOMPARE(editor.page->message(), QString("ChordPro source exported."));
    QFile out(dir.filePath("out.cho"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(out.readAll()), QString::fromUtf16(u"{title: Imported}\n[G]Grüße"));

    editor.savePath = dir.filePath("missing-folder/out.cho");
    editor.find<QPushButton>("editor-export")->click();
    QCOMPARE(editor.page->message(), QString("Could not export ChordPro source."));

    editor.find<QPlainTextEdit>("editor-source")->setPlainText(QString());
    editor.page->insertSection("chorus", "Refrain");
    QCOMPARE(editor.find<QPlainTextEdit>("editor-source")->toPlainText(),
             QString("{start_of_chorus: Refrain}\n\n{end_of_chorus}"));
    QCOMPARE(editor.find<QPlainTextEdit>("editor-source")->textCursor().position(), 27);
}

void TestSongEditorPage::failedPublishKeepsTheDraftAndAllowsRetry()
{
    Editor editor;
    editor.songs.publish(song("s1", "T", "A", revision("s1", "s1-r1", 1, "{key: C}\n[C]la", QString("C"))));
    const LocalSongRecord stale = *editor.songs.getByLocalId("s1");
    editor.open(stale);
    // Meanwhile another revision arrived: the stale record's next number is taken.
    editor.songs.publish(song("s1", "T", "A", revision("s1", "s1-r2", 2, "{key: C}\n[C]li", QString("C"))));
    editor.find<QPlainTextEdit>("editor-source")->setPlainText("{key: C}\n[C]lo");
    editor.page->publish();
    QCOMPARE(editor.page->message(), QString("Something went wrong. Please try again."));
    QVERIFY(!editor.page->publishing());
    QVERIFY(editor.find<QPushButton>("editor-publish")->isEnabled());
    editor.page.reset();
    QVERIFY(editor.preferences.values.contains("song-editor-draft-s1"));
}

void TestSongEditorPage::screenshot()
{
    Editor editor;
    editor.open();
    editor.type("Lanterns", "Marvola Band", "{title: Lanterns}\n{c: Gently}\n[G]Lanterns on the [D/F#]harbour\n{x}");
    editor.page->resize(1000, 700);
    QTest::qWait(10);
    compareWithReference(editor.page->grab().toImage(), "song-editor");
}

void TestSongEditorPage::downwardDragLetsGoOfTheKeyboard()
{
    Editor editor;
    editor.open();
    editor.page->activateWindow();
    QLineEdit *title = editor.find<QLineEdit>("editor-title");
    title->setFocus();
    QTRY_VERIFY(title->hasFocus());
    QWidget *surface = editor.find<QPlainTextEdit>("editor-source")->viewport();
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(50, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 60), surface->mapToGlobal(QPointF(50, 60)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &move);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(50, 60));
    QTRY_VERIFY(!QApplication::focusWidget() || !editor.page->isAncestorOf(QApplication::focusWidget()));
}

QTEST_MAIN(TestSongEditorPage)
#include "tst_song_editor_page.moc"

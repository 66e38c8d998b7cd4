#include "../../data/local/local_fixtures.h"
#include "app/features/library/song_library_page.h"
#include "support/screenshots.h"

#include <QApplication>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

LocalSongRecord metadataOnly(const QString &id, const QString &title, const QString &artist)
{
    LocalSongRecord::Fields fields = song(id).fields();
    fields.song = Song({.id = id, .organizationId = organization, .title = title, .artist = artist,
                        .createdBy = "me", .createdAt = at(0)});
    fields.currentRevision.reset();
    fields.downloadState = LocalDownloadState::metadataOnly;
    fields.downloadedAt.reset();
    return LocalSongRecord(fields);
}

struct Library {
    TempDatabase temp;
    SqliteLocalSongRepository songs{*temp.database};
    SqliteLocalSetlistRepository setlists{*temp.database};
    QStringList opened;
    QStringList synchronized;
    int edits = 0;
    std::optional<TrashConfirmation> asked;
    bool confirm = true;
    std::unique_ptr<SongLibraryPage> page;

    void open(bool canEdit = true)
    {
        SongLibraryInputs inputs;
        inputs.songs = &songs;
        inputs.setlists = &setlists;
        inputs.organizationId = organization;
        inputs.canEdit = canEdit;
        inputs.onOpenSong = [this](const LocalSongRecord &r) { opened << r.song().id(); };
        inputs.onEditSong = [this](const std::optional<LocalSongRecord> &, std::function<void()> closed) {
            ++edits;
            closed();
        };
        inputs.synchronizeSetlist = [this](const QString &id) { synchronized << id; };
        inputs.confirmTrash = [this](QWidget *, const TrashConfirmation &c) {
            asked = c;
            return confirm;
        };
        page = std::make_unique<SongLibraryPage>(inputs);
        page->resize(900, 700);
        page->show();
    }
    template <typename T>
    T *find(const QString &name) const { return page->findChild<T *>(name); }
    QString view() const { return page->findChild<QStackedWidget *>()->currentWidget()->objectName(); }
};

} // namespace

class TestSongLibraryPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void textsForCountsAndTrash();
    void screenshot();
    void emptyAndCount();
    void searchMatchesTitleOrArtist();
    void permissionsShapeTheActions();
    void notDownloadedSongsCannotOpen();
    void trashingRemovesFromSetlistsAndRestoreBringsBack();
};

void TestSongLibraryPage::textsForCountsAndTrash()
{
    QCOMPARE(songCountText(1), QString("1 song on this device"));
    QCOMPARE(songCountText(4), QString("4 songs on this device"));
    QCOMPARE(searchQuery("  AMA "), QString("ama"));
    QCOMPARE(trashConfirmation("Grace", {}).text, QString("Are you sure you want to move this song to trash?"));
    QCOMPARE(trashConfirmation("Grace", {}).title, QString::fromUtf16(u"Move \u201CGrace\u201D to trash?"));
    QCOMPARE(trashConfirmation("Grace", {{"a", "Sunday", 2}}).text.section('\n', 0, 0),
             QString("This will also permanently remove all 2 placements from this setlist:"));
    QCOMPARE(trashConfirmation("Grace", {{"a", "Sunday", 1}}).text.section('\n', 0, 0),
             QString("This will also permanently remove the song from this setlist:"));
    const QString three = trashConfirmation("Grace", {{"a", "A", 1}, {"b", "B", 1}, {"c", "C", 1}}).text;
    QCOMPARE(three, QString::fromUtf16(u"This will also permanently remove all 3 placements from these 3 setlists:\n"
                                       u"\u2022 A\n\u2022 B\n\u2022 C\n"
                                       u"Restoring the song later will not add it back to these setlists."));
}

void TestSongLibraryPage::emptyAndCount()
{
    Library library;
    library.open();
    QCOMPARE(library.view(), QString("song-library-empty"));
    library.songs.save(song("s1", "Amazing Grace", "Trad"));
    library.page->reload();
    QCOMPARE(library.view(), QString("song-library-scroll"));
    bool found = false;
    for (QLabel *label : library.page->findChildren<QLabel *>())
        found = found || label->text() == "1 song on this device";
    QVERIFY(found);
}

void TestSongLibraryPage::searchMatchesTitleOrArtist()
{
    Library library;
    library.songs.save(song("s1", "Amazing Grace", "Trad"));
    library.songs.save(song("s2", "River", "Obama Band"));
    library.songs.save(song("s3", "Other", "Someone"));
    library.open();
    library.find<QLineEdit>("song-library-search")->setText("  AMA ");
    QVERIFY(library.find<QWidget>("song-library-item-s1"));
    QVERIFY(library.find<QWidget>("song-library-item-s2"));
    QVERIFY(!library.find<QWidget>("song-library-item-s3"));
    QVERIFY(library.find<QToolButton>("song-library-clear-search")->isVisible());
    library.find<QLineEdit>("song-library-search")->setText("zzz ");
    QVERIFY(library.find<QWidget>("song-library-no-results"));
    bool quoted = false;
    for (QLabel *label : library.page->findChildren<QLabel *>())
        quoted = quoted || label->text() == QString::fromUtf16(u"Nothing matches \u201Czzz \u201D.");
    QVERIFY(quoted);
    library.find<QToolButton>("song-library-clear-search")->click();
    QVERIFY(library.find<QWidget>("song-library-item-s3"));
}

void TestSongLibraryPage::permissionsShapeTheActions()
{
    Library library;
    library.songs.save(song("s1"));
    library.open(false);
    const LocalSongRecord record = library.page->records().front();
    QCOMPARE(library.page->actionsFor(record), QStringList{"history"});
    QVERIFY(!library.find<QToolButton>("song-library-trash-toggle")->isVisible());
    QVERIFY(!library.find<QToolButton>("song-library-add")->isVisible());

    Library editor;
    editor.songs.save(song("s1"));
    editor.open(true);
    QCOMPARE(editor.page->actionsFor(editor.page->records().front()), (QStringList{"edit", "history", "trash"}));
    editor.find<QToolButton>("song-library-add")->click();
    QCOMPARE(editor.edits, 1);
}

void TestSongLibraryPage::notDownloadedSongsCannotOpen()
{
    Library library;
    library.songs.save(metadataOnly("s1", "Remote", "Band"));
    library.open();
    const LocalSongRecord record = library.page->records().front();
    QCOMPARE(songCardSubtitle(record), QString::fromUtf16(u"Band \u00B7 Not downloaded"));
    QCOMPARE(library.page->actionsFor(record), QStringList{"trash"});
    QWidget *card = library.find<QWidget>("song-library-item-s1");
    QTest::mouseClick(card, Qt::LeftButton);
    QVERIFY(library.opened.isEmpty());
}

void TestSongLibraryPage::trashingRemovesFromSetlistsAndRestoreBringsBack()
{
    Library library;
    library.songs.save(song("s1", "Grace"));
    library.songs.save(song("s2", "Other"));
    library.setlists.save(setlist("L", "Sunday", {item("L", "a", 0, "s1", "s1-r1"), item("L", "b", 1, "s1", "s1-r1"),
                                                  item("L", "c", 2, "s2", "s2-r1")}));
    library.open();
    QTest::mouseClick(library.find<QWidget>("song-library-item-s1"), Qt::LeftButton);
    QCOMPARE(library.opened, QStringList{"s1"});

    library.confirm = false; // Cancel changes nothing
    library.page->runAction(library.page->records().front(), "trash");
    QCOMPARE(library.page->records().size(), 2);

    library.confirm = true;
    library.page->runAction(library.page->records().front(), "trash");
    QVERIFY(library.asked->text.startsWith("This will also permanently remove all 2 placements from this setlist:"));
    QCOMPARE(library.page->records().size(), 1);
    QCOMPARE(library.synchronized, QStringList{"L"});
    QCOMPARE(library.setlists.getById("L")->setlist.items().size(), 1);

    library.find<QToolButton>("song-library-trash-toggle")->click();
    QVERIFY(library.page->showingTrash());
    QCOMPARE(library.page->records().size(), 1);
    QCOMPARE(library.page->actionsFor(library.page->records().front()), (QStringList{"history", "restore"}));
    QTest::mouseClick(library.find<QWidget>("song-library-item-s1"), Qt::LeftButton); // disabled in the trash
    QCOMPARE(library.opened, QStringList{"s1"});
    library.page->runAction(library.page->records().front(), "restore");
    QCOMPARE(library.view(), QString("song-library-trash-empty"));
    library.page->setShowingTrash(false);
    QCOMPARE(library.page->records().size(), 2);
    QCOMPARE(library.setlists.getById("L")->setlist.items().size(), 1); // not added back
}

void TestSongLibraryPage::screenshot()
{
    Library library;
    library.songs.save(song("s1", QString::fromUtf16(u"Lanterns on the Harbour"), "Marvola Band"));
    library.songs.save(song("s2", "Amazing Grace", "Traditional"));
    library.songs.save(metadataOnly("s3", "River Road", "The Generators"));
    library.open();
    library.page->resize(900, 600);
    QTest::qWait(10);
    compareWithReference(library.page->grab().toImage(), "song-library");
}

QTEST_MAIN(TestSongLibraryPage)
#include "tst_song_library_page.moc"

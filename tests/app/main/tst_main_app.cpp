// The desktop program's root over a real library file: the sample song in the
// library, opening it in the reader, and going back.

#include "app/core/platform/preferences_store.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/songbook_database.h"
#include "app/features/library/song_card_delegate.h"
#include "app/features/library/song_library_page.h"
#include "app/features/reader/song_reader_page.h"
#include "app/main/bundled_song.h"
#include "app/main/main_app.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace marvola;

class TestMainApp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void libraryOpensTheSampleInTheReader();
};

void TestMainApp::libraryOpensTheSampleInTheReader()
{
    QTemporaryDir dir;
    LocalLibrary library;
    library.preferences = std::make_unique<InMemoryPreferencesStore>();
    library.database = SongbookDatabase::openFile(dir.filePath("marvola.sqlite3"));
    library.songs = std::make_unique<SqliteLocalSongRepository>(*library.database);
    library.setlists = std::make_unique<SqliteLocalSetlistRepository>(*library.database);
    ensureBundledSongDownloaded(*library.songs, AssetSongSource(bundledSongAssetPath));

    applyMarvolaTheme();
    MainApp window(std::move(library));
    window.show();
    QCOMPARE(window.windowTitle(), QString("Marvola"));
    QCOMPARE(window.size(), QSize(1280, 720));
    Navigator *navigator = window.navigator();
    QCOMPARE(navigator->objectName(), QString("navigator-local-bootstrap-organization"));
    QCOMPARE(navigator->depth(), 1);
    auto *libraryPage = window.findChild<SongLibraryPage *>("song-library");
    QVERIFY(libraryPage);
    const QModelIndex sample = libraryPage->indexOfSong("local-bundled-reader-song");
    QVERIFY(sample.isValid());
    auto *songList = libraryPage->findChild<QListView *>("song-library-scroll");
    QTest::mouseClick(songList->viewport(), Qt::LeftButton, {},
                      SongCardDelegate::cardArea(songList->visualRect(sample)).center());
    QCOMPARE(navigator->depth(), 2);
    QVERIFY(window.findChild<QWidget *>("repository-reader-local-bundled-reader-song-local-bundled-reader-revision"));
    QTest::qWait(20);
    compareWithReference(window.grab().toImage(), "main-reader");

    QVERIFY(!navigator->push("/nowhere"));
    QVERIFY(!navigator->push("/reader", QString("not a record")));
    QCOMPARE(navigator->depth(), 2);
    window.findChild<QPushButton *>("reader-back")->click();
    QCOMPARE(navigator->depth(), 1);

    // A requested splash hands over to the library when it finishes.
    QVERIFY(navigator->push("/splash"));
    QCOMPARE(navigator->currentWidget()->objectName(), QString("startup-splash"));
    QTRY_COMPARE_WITH_TIMEOUT(navigator->currentWidget()->objectName(), QString("song-library"), 4000);
}

QTEST_MAIN(TestMainApp)
#include "tst_main_app.moc"

// The desktop program's root over a real library file: the sample song in the
// library, opening it in the reader and going back; the exception boundary;
// and closing the window with each kind of screen open.

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/application_support_directory.h"
#include "app/core/platform/file_picker.h"
#include "app/core/platform/preferences_store.h"
#include "app/data/local/local_song_repository.h"
#include "app/features/editor/song_editor_page.h"
#include "app/features/reader/reader_content.h"
#include "app/features/library/song_card_delegate.h"
#include "app/features/library/song_library_page.h"
#include "app/features/reader/song_reader_page.h"
#include "app/main/app_services.h"
#include "app/main/bundled_song.h"
#include "app/main/main_app.h"
#include "app/main/marvola_application.h"
#include "support/screenshots.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace marvola;

namespace {

std::unique_ptr<AppServices> openServices(const QTemporaryDir &dir, InMemoryPreferencesStore **preferences = nullptr)
{
    auto store = std::make_unique<InMemoryPreferencesStore>();
    if (preferences)
        *preferences = store.get();
    auto services = AppServices::openLocal(FixedApplicationSupportDirectory(dir.path()), std::move(store));
    services->filePicker = std::make_unique<InMemoryFilePicker>();
    return services;
}

const QString sampleReadingContext = QStringLiteral("local-profile:reader:") + localBootstrapSongId;

// Opens the sample song in the window's reader and gives its loaded screen.
ReaderContent *openSampleInReader(MainApp &window, AppServices &services)
{
    const auto record = services.songs->getByLocalId(localBootstrapSongId);
    if (!record || !window.navigator()->push(QStringLiteral("/reader"), *record))
        return nullptr;
    ReaderContent *content = nullptr;
    if (!QTest::qWaitFor([&] { return (content = window.findChild<ReaderContent *>()) != nullptr; }))
        return nullptr;
    return content;
}

} // namespace

class TestMainApp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10));
        applyMarvolaTheme();
    }
    void libraryOpensTheSampleInTheReader();
    void exceptionFromAHandlerIsRecordedAndShown();
    void closingWithTheEditorChangedKeepsTheDraft();
    void closingRightAfterAZoomSavesIt();
    void closingWithTheSettingsSheetOpen();
    void closingWithTheSongMenuOpen_data();
    void closingWithTheSongMenuOpen();
};

void TestMainApp::libraryOpensTheSampleInTheReader()
{
    QTemporaryDir dir;
    auto services = openServices(dir);
    MainApp window(*services);
    window.show();
    QCOMPARE(window.windowTitle(), QString("Marvola"));
    QCOMPARE(window.size(), QSize(1280, 720));
    Navigator *navigator = window.navigator();
    QCOMPARE(navigator->objectName(), QString("navigator-local-bootstrap-organization"));
    QCOMPARE(navigator->depth(), 1);
    QVERIFY(QTest::qWaitForWindowActive(&window));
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
    window.findChild<QAbstractButton *>("reader-back")->click();
    QCOMPARE(navigator->depth(), 1);
    // The keyboard is back on the song list, so arrows and Enter go on from there.
    QCOMPARE(songList->hasFocus() || songList->viewport()->hasFocus(), true);

    // A requested splash hands over to the library when it finishes.
    QVERIFY(navigator->push("/splash"));
    QCOMPARE(navigator->currentWidget()->objectName(), QString("startup-splash"));
    QTRY_COMPARE_WITH_TIMEOUT(navigator->currentWidget()->objectName(), QString("song-library"), 4000);
}

void TestMainApp::exceptionFromAHandlerIsRecordedAndShown()
{
    BetaDiagnostics::instance().clear();
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("Throw"), &window);
    connect(button, &QPushButton::clicked, button, [] { throw std::runtime_error("escaped"); });
    window.resize(400, 300);
    window.show();
    QTest::mouseClick(button, Qt::LeftButton);

    // Still running, the failure recorded as the framework's, and the user told.
    QVERIFY(window.isVisible());
    const auto &events = BetaDiagnostics::instance().events();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().category, QString("crash"));
    QCOMPARE(events.first().operation, QString("qt-framework"));
    auto *snack = window.findChild<QLabel *>("snack-bar");
    QVERIFY(snack);
    QCOMPARE(snack->text(), QString("Something went wrong. Please try again."));
}

// The screens below save when they go away; the services they save into must
// still exist then (the sanitizer build catches the use after free).
void TestMainApp::closingWithTheEditorChangedKeepsTheDraft()
{
    QTemporaryDir dir;
    InMemoryPreferencesStore *preferences = nullptr;
    auto services = openServices(dir, &preferences);
    auto *window = new MainApp(*services);
    window->show();
    QVERIFY(window->navigator()->push("/editor"));
    auto *title = window->findChild<QLineEdit *>("editor-title");
    QVERIFY(title);
    title->setFocus();
    QTest::keyClicks(title, QStringLiteral("Closing Time"));
    window->close();
    delete window;
    const auto draft = preferences->getString(QStringLiteral("song-editor-draft-new"));
    QVERIFY(draft);
    QVERIFY(draft->contains(QStringLiteral("Closing Time")));
    services.reset();
}

void TestMainApp::closingRightAfterAZoomSavesIt()
{
    QTemporaryDir dir;
    InMemoryPreferencesStore *preferences = nullptr;
    auto services = openServices(dir, &preferences);
    auto *window = new MainApp(*services);
    window->show();
    ReaderContent *content = openSampleInReader(*window, *services);
    QVERIFY(content);
    content->zoomBy(0.1);
    window->close();
    delete window; // well inside the 250 ms save delay
    QVERIFY(preferences->getString(ReaderPreferencesStore::keyFor(sampleReadingContext)));
    ReaderPreferencesStore store(*preferences);
    QCOMPARE(store.load(sampleReadingContext).currentMode().zoom(), 1.1);
    services.reset();
}

void TestMainApp::closingWithTheSettingsSheetOpen()
{
    QTemporaryDir dir;
    InMemoryPreferencesStore *preferences = nullptr;
    auto services = openServices(dir, &preferences);
    auto *window = new MainApp(*services);
    window->show();
    ReaderContent *content = openSampleInReader(*window, *services);
    QVERIFY(content);
    content->openPerformanceSettings();
    QTRY_VERIFY(window->findChild<QWidget *>("reader-performance-sheet-surface"));
    auto *up = window->findChild<QAbstractButton *>("reader-capo-up");
    QVERIFY(up);
    up->click();
    window->close();
    delete window;
    ReaderPreferencesStore store(*preferences);
    QCOMPARE(store.load(sampleReadingContext).capo(), 1);
    services.reset();
}

void TestMainApp::closingWithTheSongMenuOpen_data()
{
    QTest::addColumn<bool>("chooseTrash");
    QTest::newRow("menu open") << false;
    QTest::newRow("trash confirmation open") << true;
}

void TestMainApp::closingWithTheSongMenuOpen()
{
    QFETCH(bool, chooseTrash);
    QTemporaryDir dir;
    auto services = openServices(dir);
    auto *window = new MainApp(*services);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *library = window->findChild<SongLibraryPage *>("song-library");
    auto *list = library->findChild<QListView *>("song-library-scroll");
    list->setFocus();
    list->setCurrentIndex(library->indexOfSong(localBootstrapSongId));
    QTest::keyClick(list, Qt::Key_Menu);
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = window->findChild<QMenu *>("song-library-actions-menu")) && menu->isVisible());
    if (chooseTrash) {
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("Move to trash"))
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(window->findChild<QWidget *>("trash-song-confirmation"));
    }
    window->close();
    delete window;
    // Nothing was trashed by closing.
    QVERIFY(services->songs->getByLocalId(localBootstrapSongId));
    services.reset();
}

int main(int argc, char **argv)
{
    // The application's own object, with its exception boundary.
    MarvolaApplication app(argc, argv);
    TestMainApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_app.moc"

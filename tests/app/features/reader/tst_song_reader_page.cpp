// Opening songs in the reader: the retry view, and a library song that keeps
// itself fresh from the repository.

#include "../../data/local/local_fixtures.h"
#include "app/core/platform/preferences_store.h"
#include "app/features/reader/in_memory_annotation_repository.h"
#include "app/features/reader/song_reader_page.h"

#include "app/features/reader/reader_annotation_palette.h"

#include <QAction>
#include <QLabel>
#include <QToolButton>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

// Fails until told to work.
class FlakySource final : public SongSource {
public:
    // Read again on each load, so a test can flip it between two attempts of the same page.
    bool works = false;
    QString load() const override
    {
        if (!works)
            throw StateError("cannot read the bundled song");
        return QStringLiteral("{title: Back}\n[G]la");
    }
    // Compares identity: two of these sources are never the same, even when both would load the
    // same text.
    bool sameAs(const SongSource &other) const override { return &other == this; }
};

// A repository that can fail its reads.
class FailingRepository final : public LocalSongRepository {
public:
    // Keeps a reference, so the inner repository must outlive this one.
    explicit FailingRepository(LocalSongRepository &inner) : m_inner(inner) {}
    bool failing = false;
    bool failingOddly = false; // throws something that is not a std::exception
    // Only this read can fail; the other calls always pass through. While a flag is set the inner
    // repository is not asked at all, and its data stays as it was for the next good read.
    std::optional<LocalSongRecord> getByLocalId(const QString &id) override
    {
        if (failing)
            throw SqlError("disk I/O error");
        if (failingOddly)
            throw 42;
        return m_inner.getByLocalId(id);
    }
    QList<LocalSongRecord> listByOrganization(const QString &o, bool t) override { return m_inner.listByOrganization(o, t); }
    QList<SongRevision> listRevisions(const QString &id) override { return m_inner.listRevisions(id); }
    void publish(const LocalSongRecord &r) override { m_inner.publish(r); }
    void trash(const QString &id, Timestamp at) override { m_inner.trash(id, at); }
    void restore(const QString &id, Timestamp at) override { m_inner.restore(id, at); }

private:
    LocalSongRepository &m_inner;
};

// Counts the writes that reach the store.
class CountingStore final : public PreferencesStore {
public:
    // Open to the tests, so they can look at the stored text without going through the counter.
    InMemoryPreferencesStore inner;
    int writes = 0;
    std::optional<QString> getString(const QString &key) override { return inner.getString(key); }
    // Counts each call, even one that stores the value already there. Removals are not counted.
    void setString(const QString &key, const QString &value) override
    {
        ++writes;
        inner.setString(key, value);
    }
    void remove(const QString &key) override { inner.remove(key); }
};

// Goes by the object name of the current widget in the first stacked widget found below the page.
// A missing stack or an empty one gives false, so the caller's check fails instead of crashing.
bool showing(QWidget *page, const char *objectName)
{
    const auto *stack = page->findChild<QStackedWidget *>();
    return stack && stack->currentWidget() && stack->currentWidget()->objectName() == QLatin1String(objectName);
}

} // namespace

// Each test makes its own preferences store, and a temporary database where it needs one, so no
// test depends on what another saved.
class TestSongReaderPage : public QObject {
    Q_OBJECT

private slots:
    void failureOffersRetry();
    void librarySongFollowsTheRepository();
    void ctrlPAsksToPrintTheSongAsTransposed();
    void everyStateCanBeLeft_data();
    void everyStateCanBeLeft();
    void stageModeFillsThePage();
    void leavingRightAfterAZoomSavesOnce();
    void libraryReaderOffersAnnotationsWithAnAccount_data();
    void libraryReaderOffersAnnotationsWithAnAccount();
};

void TestSongReaderPage::failureOffersRetry()
{
    InMemoryPreferencesStore preferences;
    // Shared with the page, so the test can repair the source after the page has taken it.
    auto source = std::make_shared<FlakySource>();
    SongReaderPage page({.source = source,
                         .preferencesAccountId = "local-profile:reader:x",
                         .makeBottomBar = [] {
                             auto *bar = new QLabel("setlist navigation");
                             bar->setObjectName("bottom-bar");
                             return static_cast<QWidget *>(bar);
                         }},
                        preferences);
    page.resize(800, 600);
    page.show();
    // Nothing waits for events after show(), so the load and the switch to the error view must be
    // done by now.
    QVERIFY(showing(&page, "song-reader-load-error"));
    QVERIFY(!page.content());
    QVERIFY(page.findChild<QLabel *>("bottom-bar")->isVisible()); // also while failing

    source->works = true;
    // Takes the first push button found in the page, so another one placed ahead of Retry would be
    // clicked instead. The click runs the load before it returns.
    page.findChild<QPushButton *>()->click(); // Retry
    QVERIFY(page.content());
    QVERIFY(showing(&page, "song-reader-scaffold"));
}

void TestSongReaderPage::librarySongFollowsTheRepository()
{
    // Declared first so that it is destroyed last: the repositories and the page below depend on
    // it.
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    // The page reads through the wrapper while the test writes to songs directly, so a failing
    // read never gets in the way of preparing data.
    FailingRepository repository(songs);
    InMemoryPreferencesStore preferences;

    // Known to the library but its revision is not on this device.
    LocalSongRecord::Fields listed = song("s1").fields();
    // Built anew without naming a current revision. The revision, its download time and the
    // download state below are changed with it, so the whole record says that only the metadata is
    // here.
    listed.song = Song({.id = "s1", .organizationId = organization, .title = "T", .artist = "A",
                        .createdBy = "me", .createdAt = at(0)});
    listed.currentRevision.reset();
    listed.downloadState = LocalDownloadState::metadataOnly;
    listed.downloadedAt.reset();
    songs.save(LocalSongRecord(listed));

    RepositorySongReaderPage page(LocalSongRecord(listed), repository, preferences);
    page.resize(800, 600);
    page.show();
    QVERIFY(showing(&page, "song-unavailable"));

    // The revision arrives: the page switches to the reader by itself.
    songs.save(song("s1"));
    // The test writes behind the page's back, so it calls refresh() itself to make the page read
    // the record again.
    page.refresh();
    // The view's name holds the song id and then the revision id, so this also proves which
    // revision is shown.
    QVERIFY(showing(&page, "repository-reader-s1-s1-r1"));
    // A QPointer turns null when the widget is deleted, so it can tell later whether this reader
    // still exists.
    QPointer<SongReaderPage> first = page.reader();

    // An unchanged record keeps the reader; a new revision replaces it.
    page.refresh();
    // It must be the same object, not an equal one: a rebuilt reader would lose whatever state the
    // old one held.
    QCOMPARE(page.reader(), first.data());
    songs.publish(song("s1", "T", "A", revision("s1", "s1-r2", 2, "[A]new")));
    page.refresh();
    QVERIFY(showing(&page, "repository-reader-s1-s1-r2"));
    // No events have run since refresh(), so the old reader must be deleted at once and not merely
    // scheduled for deletion.
    QVERIFY(first.isNull());

    // A failed read shows the unavailable view until a read succeeds again.
    repository.failing = true;
    page.refresh();
    QVERIFY(showing(&page, "song-unavailable"));
    repository.failing = false;
    page.refresh();
    QVERIFY(showing(&page, "repository-reader-s1-s1-r2"));

    // Whatever the repository throws stays inside the page.
    repository.failingOddly = true;
    // The thrown int is no std::exception, so the page needs a handler that catches everything;
    // otherwise it would escape from refresh().
    page.refresh();
    QVERIFY(showing(&page, "song-unavailable"));
    repository.failingOddly = false;
    page.refresh();
    QVERIFY(showing(&page, "repository-reader-s1-s1-r2"));
}

void TestSongReaderPage::ctrlPAsksToPrintTheSongAsTransposed()
{
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    InMemoryPreferencesStore preferences;
    songs.save(song("s1"));
    // The optional is dereferenced unchecked, which holds because the song was saved on the line
    // before.
    RepositorySongReaderPage page(*songs.getByLocalId("s1"), songs, preferences);
    QSignalSpy asked(&page, &RepositorySongReaderPage::printRequested);
    page.resize(800, 600);
    page.show();
    page.activateWindow();
    // Qt matches window shortcuts only in the active window, so the key press has to wait for
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QVERIFY(showing(&page, "repository-reader-s1-s1-r1"));
    // The key goes to the innermost content while the signal is expected from the outer page, so
    // the request has to travel the whole way up.
    QTest::keyClick(page.reader()->content(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(asked.size(), 1);
    // The arguments are the song id and the transposition in semitones, here 0 and after the
    // change below -3.
    QCOMPARE(asked.back(), (QVariantList{QStringLiteral("s1"), 0}));
    page.reader()->content()->setPerformance(-3, 0, AccidentalPreference::automatic, false);
    QTest::keyClick(page.reader()->content(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.back(), (QVariantList{QStringLiteral("s1"), -3}));
}

void TestSongReaderPage::everyStateCanBeLeft_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("gesture");
    // Three states times four gestures give twelve rows, so a way out that is missing in a single
    // state shows up by name.
    for (const char *state : {"reader", "failure", "unavailable"}) {
        for (const char *gesture : {"esc", "alt-left", "mouse-back", "arrow"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(state, gesture))) << state << gesture;
    }
}

void TestSongReaderPage::everyStateCanBeLeft()
{
    QFETCH(QString, state);
    QFETCH(QString, gesture);
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    InMemoryPreferencesStore preferences;
    LocalSongRecord::Fields fields = song("s1").fields();
    if (state == "unavailable") {
        fields.song = Song({.id = "s1", .organizationId = organization, .title = "T", .artist = "A",
                            .createdBy = "me", .createdAt = at(0)});
        fields.currentRevision.reset();
        fields.downloadState = LocalDownloadState::metadataOnly;
        fields.downloadedAt.reset();
    }
    const LocalSongRecord record(fields);
    songs.save(record);
    // The two page classes are held as plain QWidget so the rest of the test can treat them alike.
    // It is declared after the stores, so the page is destroyed before them.
    std::unique_ptr<QWidget> page;
    int left = 0;
    if (state == "failure") {
        // This source is never told to work, so the page stays in its failure view.
        auto *reader = new SongReaderPage({.source = std::make_shared<FlakySource>(),
                                           .preferencesAccountId = "local-profile:reader:x"},
                                          preferences);
        QObject::connect(reader, &SongReaderPage::leaveRequested, [&] { ++left; });
        page.reset(reader);
    } else {
        auto *reader = new RepositorySongReaderPage(record, songs, preferences);
        QObject::connect(reader, &RepositorySongReaderPage::leaveRequested, [&] { ++left; });
        page.reset(reader);
    }
    page->resize(800, 600);
    page->show();
    QApplication::setActiveWindow(page.get());
    // Gives the activation and the focus change time to arrive before the focus is read.
    QTest::qWait(20);
    const char *shown = state == "reader" ? "song-reader-scaffold"
        : state == "failure"              ? "song-reader-load-error"
                                          : "song-unavailable";
    QWidget *view = page->findChild<QWidget *>(shown);
    QVERIFY(view && view->isVisible());
    QWidget *focus = QApplication::focusWidget();
    // Key gestures go to the focused widget, so they could not reach a shown view that left the
    // focus elsewhere.
    QVERIFY2(focus && (focus == view || view->isAncestorOf(focus)), "the shown state takes the keyboard");
    QToolButton *arrow = nullptr;
    // A view may hold more than one button of this name; the visible one is the one a user could
    // click.
    for (auto *button : view->findChildren<QToolButton *>("reader-back"))
        arrow = button->isVisible() ? button : arrow;
    QVERIFY(arrow);
    if (gesture == "esc")
        QTest::keyClick(focus, Qt::Key_Escape);
    else if (gesture == "alt-left")
        QTest::keyClick(focus, Qt::Key_Left, Qt::AltModifier);
    else if (gesture == "mouse-back")
        QTest::mousePress(view, Qt::BackButton, {}, QPoint(view->width() / 2, view->height() / 2));
    else
        arrow->click();
    // Exactly one: a gesture handled both by a view and by the page around it would ask to leave
    // twice.
    QCOMPARE(left, 1);
}

void TestSongReaderPage::stageModeFillsThePage()
{
    InMemoryPreferencesStore preferences;
    // Saved before the page exists and under the same account id, so the page opens in stage mode.
    ReaderPreferencesStore(preferences).save("local-profile:reader:x", ReaderPreferences().copyWith({.stageMode = true}));
    SongReaderPage page({.source = std::make_shared<StringSongSource>("{title: Stage}\n[G]la"),
                         .preferencesAccountId = "local-profile:reader:x",
                         .makeBottomBar =
                             [] {
                                 auto *bar = new QLabel("Item 2 of 5");
                                 // The margins keep the label's text away from the left edge,
                                 // where the pixels are sampled.
                                 bar->setContentsMargins(12, 6, 12, 6);
                                 return static_cast<QWidget *>(bar);
                             }},
                        preferences);
    page.resize(600, 500);
    page.show();
    QTest::qWait(20);
    // The loop below takes its bounds from the image, whose height is in device pixels and can
    // differ from the 500 of the widget.
    QImage image = page.grab().toImage();
    // Down the left edge, bottom bar included, the stage stays dark.
    for (int y = 0; y < image.height(); ++y)
        QVERIFY2(qGray(image.pixel(1, y)) < 60, qPrintable(QStringLiteral("bright at y %1").arg(y)));

    // Switched off in the reader, the page around it follows.
    page.content()->setPerformance(0, 0, AccidentalPreference::automatic, false);
    image = page.grab().toImage();
    // Two pixels above the end lies inside the bottom bar, so this shows that the bar turns light
    // again as well.
    QVERIFY(qGray(image.pixel(1, image.height() - 2)) > 200);
}

void TestSongReaderPage::leavingRightAfterAZoomSavesOnce()
{
    CountingStore preferences;
    // Held by a raw pointer because the test picks the moment of deletion. The store is declared
    // earlier and outlives the page, which still writes to it while being destroyed.
    auto *page = new SongReaderPage({.source = std::make_shared<StringSongSource>("{title: T}\n[G]la"),
                                     .preferencesAccountId = "local-profile:reader:x"},
                                    preferences);
    page->resize(600, 500);
    page->show();
    QTest::qWait(20);
    page->content()->zoomBy(0.1); // the save is still pending
    // Opening and showing the page must not write either, or the count would already be above
    // zero.
    QCOMPARE(preferences.writes, 0);
    delete page;
    QCOMPARE(preferences.writes, 1);
    const auto stored = preferences.inner.getString(ReaderPreferencesStore::keyFor("local-profile:reader:x"));
    QVERIFY(stored);
    // The zoom starts at 1, so adding 0.1 gives 1.1: the pending value itself was saved, not the
    // one from before the zoom.
    QCOMPARE(ReaderPreferences::decode(*stored).vertical().zoom(), 1.1);
    QTest::qWait(300); // no late write from a timer of the gone screen
    QCOMPARE(preferences.writes, 1);
}

// Main needs only the class declaration, so the remaining slots can be defined below it.
QTEST_MAIN(TestSongReaderPage)
void TestSongReaderPage::libraryReaderOffersAnnotationsWithAnAccount_data()
{
    QTest::addColumn<bool>("withRepository");
    // The type has to match the one in QFETCH exactly, so the optional is spelled out in both
    // places.
    QTest::addColumn<std::optional<QString>>("account");
    QTest::addColumn<bool>("canShare");
    // Member and editor differ only in canShare. The other two rows each take away one of the
    // things annotations depend on, and there canShare makes no difference.
    QTest::newRow("member") << true << std::optional<QString>("user-1") << false;
    QTest::newRow("editor") << true << std::optional<QString>("user-1") << true;
    QTest::newRow("no account") << true << std::optional<QString>() << true;
    QTest::newRow("no store") << false << std::optional<QString>("user-1") << true;
}

void TestSongReaderPage::libraryReaderOffersAnnotationsWithAnAccount()
{
    QFETCH(bool, withRepository);
    QFETCH(std::optional<QString>, account);
    QFETCH(bool, canShare);
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    InMemoryPreferencesStore preferences;
    // Belongs to the same user as the account in the rows. The page gets a pointer to it, so it is
    // declared first and outlives the page.
    testing::InMemoryAnnotationRepository annotations("user-1");
    const LocalSongRecord record = song("s1");
    songs.save(record);
    RepositorySongReaderPage page(record, songs, preferences,
                                  {withRepository ? &annotations : nullptr, {}, organization, account, canShare});
    page.resize(800, 600);
    page.show();
    QVERIFY(page.reader() && page.reader()->content());
    ReaderContent *content = page.reader()->content();
    const bool offered = withRepository && account;
    QCOMPARE(content->annotationsOffered(), offered);
    // findChild also finds hidden widgets, so without an offer the button must not exist at all.
    QCOMPARE(content->findChild<QToolButton *>("reader-annotations") != nullptr, offered);
    if (!offered)
        return;
    // Listed for the current revision, outside any setlist item.
    QCOMPARE(annotations.lastRevision, record.currentRevision()->id());
    QCOMPARE(annotations.lastItem, std::nullopt);
    // Someone who may not share still gets the annotations and the palette; only the shared action
    // is disabled.
    QCOMPARE(content->annotationPalette()->sharedAction()->isEnabled(), canShare);
}

#include "tst_song_reader_page.moc"

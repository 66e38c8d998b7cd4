// Opening songs in the reader: the retry view, and a library song that keeps
// itself fresh from the repository.

#include "../../data/local/local_fixtures.h"
#include "app/core/platform/preferences_store.h"
#include "app/features/reader/song_reader_page.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

// Fails until told to work.
class FlakySource final : public SongSource {
public:
    bool works = false;
    QString load() const override
    {
        if (!works)
            throw StateError("cannot read the bundled song");
        return QStringLiteral("{title: Back}\n[G]la");
    }
    bool sameAs(const SongSource &other) const override { return &other == this; }
};

// A repository that can fail its reads.
class FailingRepository final : public LocalSongRepository {
public:
    explicit FailingRepository(LocalSongRepository &inner) : m_inner(inner) {}
    bool failing = false;
    std::optional<LocalSongRecord> getByLocalId(const QString &id) override
    {
        if (failing)
            throw SqlError("disk I/O error");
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

bool showing(QWidget *page, const char *objectName)
{
    const auto *stack = page->findChild<QStackedWidget *>();
    return stack && stack->currentWidget() && stack->currentWidget()->objectName() == QLatin1String(objectName);
}

} // namespace

class TestSongReaderPage : public QObject {
    Q_OBJECT

private slots:
    void failureOffersRetry();
    void librarySongFollowsTheRepository();
};

void TestSongReaderPage::failureOffersRetry()
{
    InMemoryPreferencesStore preferences;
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
    QVERIFY(showing(&page, "song-reader-load-error"));
    QVERIFY(!page.content());
    QVERIFY(page.findChild<QLabel *>("bottom-bar")->isVisible()); // also while failing

    source->works = true;
    page.findChild<QPushButton *>()->click(); // Retry
    QVERIFY(page.content());
    QVERIFY(showing(&page, "song-reader-scaffold"));
}

void TestSongReaderPage::librarySongFollowsTheRepository()
{
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    FailingRepository repository(songs);
    InMemoryPreferencesStore preferences;

    // Known to the library but its revision is not on this device.
    LocalSongRecord::Fields listed = song("s1").fields();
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
    page.refresh();
    QVERIFY(showing(&page, "repository-reader-s1-s1-r1"));
    QPointer<SongReaderPage> first = page.reader();

    // An unchanged record keeps the reader; a new revision replaces it.
    page.refresh();
    QCOMPARE(page.reader(), first.data());
    songs.publish(song("s1", "T", "A", revision("s1", "s1-r2", 2, "[A]new")));
    page.refresh();
    QVERIFY(showing(&page, "repository-reader-s1-s1-r2"));
    QVERIFY(first.isNull());

    // A failed read shows the unavailable view until a read succeeds again.
    repository.failing = true;
    page.refresh();
    QVERIFY(showing(&page, "song-unavailable"));
    repository.failing = false;
    page.refresh();
    QVERIFY(showing(&page, "repository-reader-s1-s1-r2"));
}

QTEST_MAIN(TestSongReaderPage)
#include "tst_song_reader_page.moc"

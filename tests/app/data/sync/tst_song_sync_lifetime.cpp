// A sync cycle still waiting on the network when the program closes: the
// coordinator and everything it borrowed go away first, the answer comes
// later, and nothing may be touched then (AddressSanitizer watches).

#include "../local/local_fixtures.h"
#include "app/data/sync/setlist_sync.h"
#include "app/data/sync/song_sync_coordinator.h"
#include "app/data/sync/song_sync_remote.h"
#include "app/data/sync/sync_operation_queue.h"
#include "app/data/sync/queued_local_song_repository.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

// Answers after a pause, using nothing of itself once it has started waiting.
struct SlowServer : SongSyncRemoteRepository {
    QCoro::Task<QList<nlohmann::json>> pullOrganization(QString) override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(200);
        co_await timer;
        co_return QList<nlohmann::json>{};
    }
    QCoro::Task<SyncApplyResult> apply(SyncOperation) override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(200);
        co_await timer;
        throw std::runtime_error("connection closed");
    }
};

struct NoSetlists : SetlistSyncRemoteRepository {
    QCoro::Task<QList<nlohmann::json>> pullOrganization(QString) override { co_return QList<nlohmann::json>{}; }
};

struct Program {
    TempDatabase files;
    SqliteLocalSongRepository songs{*files.database};
    SlowServer server;
    NoSetlists setlistServer;
    SetlistSyncLocalStore setlistStore{*files.database};
    int counter = 0;
    std::unique_ptr<SongSyncCoordinator> coordinator = std::make_unique<SongSyncCoordinator>(
        QStringLiteral("account-1"),
        SongSyncCoordinator::Services{*files.database, songs, server, setlistStore, setlistServer, {}},
        [this] { return QStringLiteral("account-1-m-%1").arg(++counter); });
};

} // namespace

class SongSyncLifetimeTest : public QObject {
    Q_OBJECT

private slots:
    void closingDuringACycleTouchesNothingAfterwards_data()
    {
        QTest::addColumn<bool>("withPendingChange");
        QTest::newRow("waiting on a pull") << false;
        QTest::newRow("waiting on a push") << true;
    }

    void closingDuringACycleTouchesNothingAfterwards()
    {
        QFETCH(bool, withPendingChange);
        QTemporaryDir keep;
        QString databasePath;
        {
            auto program = std::make_unique<Program>();
            databasePath = program->files.dir.path();
            program->files.dir.setAutoRemove(false);
            if (withPendingChange) // queued before any workspace is known: not sent yet
                program->coordinator->repository().publish(song(QStringLiteral("song-1")));
            program->coordinator->setOrganizations({organization}); // starts a cycle that waits
            QCOMPARE(program->coordinator->status(), SongSyncStatus::syncing);
            program.reset(); // the program closes mid-cycle
        }
        QTest::qWait(400); // the answers arrive now

        if (withPendingChange) {
            // The change is still there, and the next start sends it again.
            auto database = SongbookDatabase::openFile(databasePath + QStringLiteral("/marvola.sqlite3"));
            SqliteSyncOperationQueue queue(*database);
            const QList<SyncOperation> operations = queue.list(QStringLiteral("account-1"));
            QCOMPARE(operations.size(), 2);
            QCOMPARE(operations.first().state, SyncOperationState::applying);
            queue.recoverInterrupted(QStringLiteral("account-1"));
            const auto next = queue.nextReady(QStringLiteral("account-1"), {});
            QVERIFY(next);
            QCOMPARE(next->entityLocalId, QStringLiteral("song-1"));
        }
        QDir(databasePath).removeRecursively();
    }
};

QTEST_MAIN(SongSyncLifetimeTest)
#include "tst_song_sync_lifetime.moc"

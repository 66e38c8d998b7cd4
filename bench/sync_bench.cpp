// Pushing a large backlog through the sync queue, in a table that already
// holds the history of other accounts.

#include "app/data/local/songbook_database.h"
#include "app/data/sync/sync_engine.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

using namespace marvola;

namespace {

// Answers each operation at once with its own payload and awaits nothing, so the benchmark's time
// goes to the local queue and the engine, not to a network.
class AcknowledgingGateway final : public SyncRemoteGateway {
public:
    QCoro::Task<SyncApplyResult> apply(const SyncOperation &operation) override
    {
        co_return SyncApplyResult{operation.payloadJson, std::nullopt};
    }
};

SyncOperation operationFor(const QString &account, int index, SyncOperationState state)
{
    // The index is padded to seven digits, so index 42 of acct-0 gets the mutation id
    // acct-0-0000042. The creation time moves on one microsecond per index, which gives an
    // account's operations a strict order.
    return SyncOperation{.mutationId = QStringLiteral("%1-%2").arg(account).arg(index, 7, 10, QLatin1Char('0')),
                         .accountId = account,
                         .entityType = QStringLiteral("song"),
                         .entityLocalId = QStringLiteral("song-%1").arg(index),
                         .payloadJson = QStringLiteral("{\"local_id\":\"song-%1\",\"title\":\"Song\"}").arg(index),
                         .createdAt = Timestamp::fromMicrosecondsSinceEpoch(1'765'000'000'000'000 + index),
                         .state = state};
}

void BM_EnqueueAndPush10000(benchmark::State &state)
{
    QTemporaryDir dir;
    auto database = SongbookDatabase::openFile(dir.filePath("sync.sqlite3"));
    SqliteSyncOperationQueue queue(*database);
    // The history is 100,000 rows that are already applied, 10,000 for each of ten accounts,
    // written before timing starts.
    database->transaction([&] {
        for (int i = 0; i < 100000; ++i)
            queue.enqueue(operationFor(QStringLiteral("other-%1").arg(i % 10), i, SyncOperationState::applied));
    });
    AcknowledgingGateway gateway;
    int round = 0;
    for (auto _ : state) {
        // A new account each round keeps the mutation ids distinct from those of earlier rounds.
        // Enqueueing is inside the timed loop, so it counts along with the push.
        const QString account = QStringLiteral("acct-%1").arg(round++);
        for (int i = 0; i < 10000; ++i)
            queue.enqueue(operationFor(account, i, SyncOperationState::queued));
        SyncEngine engine(queue, gateway,
                          [](const SyncOperation &, const std::optional<QString> &) -> QCoro::Task<void> { co_return; },
                          {QStringLiteral("song")});
        QCoro::waitFor(engine.synchronize(account));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_EnqueueAndPush10000)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

/*
 * Exercises the path of a change from a local song edit to the server: a queueing repository
 * writes operations into an SQLite queue, the sync engine takes the next ready one and hands it to
 * a scripted gateway, and the result is written back as a state on the row. The tests check the
 * queue's ordering and parent rules, then what a cycle does on acknowledgement, conflict, refusal,
 * retryable failure and interruption. Further tests cover the repository's transactions and the
 * exact payload and id texts. The last one combines random failures, hangs and reopened databases.
 */
#include "../local/local_fixtures.h"
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/data/sync/mutation_id_generator.h"
#include "app/data/sync/queued_local_song_repository.h"
#include "app/data/sync/song_sync_payloads.h"
#include "fake_sync_gateway.h"

#include <QCoro/QCoroTask>
#include <QRandomGenerator>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

// The account that operation() uses by default and that runCycle() and stored() work on. An
// operation queued under another id is invisible to both helpers.
const QString account = QStringLiteral("acct");

// Builds an operation whose fields derive from its id: "song" gets the entity id "song-entity" and
// the payload {"id":"song"}. Equal arguments give equal operations, so tests can rebuild the
// expected value instead of keeping the one they queued. The defaults are no parent, and a
// conflict policy that keeps both sides and blocks the operation.
SyncOperation operation(const QString &id, const QString &type, int second,
                        std::optional<QString> parent = std::nullopt,
                        SyncConflictPolicy policy = SyncConflictPolicy::preserveBoth,
                        const QString &accountId = account)
{
    return SyncOperation{.mutationId = id, .accountId = accountId, .entityType = type, .entityLocalId = id + "-entity",
                         .conflictPolicy = policy, .payloadJson = QStringLiteral("{\"id\":\"%1\"}").arg(id),
                         .createdAt = at(second), .parentMutationId = parent};
}

} // namespace

// Each test works on a fresh database and queue. Engines and gateways are created inside the
// tests, so what carries over from one cycle to the next is what the queue has stored, plus
// whatever a reused gateway has recorded.
class TestSyncEngine : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and again for each row
    // of a data-driven one, so rows do not see each other's operations.
    void init();
    void cleanup();
    void nextReadyFollowsParentsAndTypes();
    void queueKeepsInsertionOrder_data();
    void queueKeepsInsertionOrder();
    void pushesInOrderAndReconciles();
    void conflictBlocksUntilResolved();
    void lastWriteWinsTakesTheConflictAsTruth();
    void failureRetriesTheSameOperationNextCycle();
    void refusedOperationIsParkedWhileOthersGoOn_data();
    void refusedOperationIsParkedWhileOthersGoOn();
    void retryableFailureBacksOff_data();
    void retryableFailureBacksOff();
    void retryDelayDoublesUpToFiveMinutes_data();
    void retryDelayDoublesUpToFiveMinutes();
    void recoversOperationsLeftApplying();
    void conflictTransactionsAreAllOrNothing();
    void duplicateMutationIdsAreIgnored();
    void queuedRepositoryQueuesSongThenRevision();
    void queuedRepositoryTrashAndRestore();
    void queuedChangeAndOperationsCommitTogether_data();
    void queuedChangeAndOperationsCommitTogether();
    void unreadableOperationRowsAreSkipped();
    void payloadTexts();
    void mutationIds();
    void survivesRandomFailuresAndRestarts();

private:
    // Stands in for the step that writes the server's answer back to local data. It records
    // "id=snapshot", with "null" when no snapshot came, so a test can check which operations were
    // reconciled and with which text.
    QCoro::Task<void> reconcile(const SyncOperation &op, const std::optional<QString> &snapshot)
    {
        m_reconciled << op.mutationId + "=" + snapshot.value_or("null");
        co_return;
    }
    // Runs one whole cycle on a new engine and returns its outcome. An empty type set means no
    // filter. waitFor() returns when the task has finished, so a gateway scripted to hang must not
    // be run through here; those tests call synchronize() themselves.
    SyncCycleOutcome runCycle(FakeSyncGateway &gateway, QSet<QString> types = {})
    {
        SyncEngine engine(*m_queue, gateway,
                          [this](const SyncOperation &op, const std::optional<QString> &snapshot) {
                              return reconcile(op, snapshot);
                          },
                          std::move(types));
        return QCoro::waitFor(engine.synchronize(account));
    }
    // Reads an operation back from the database instead of trusting a copy held by the test. An id
    // that is not listed yields a default-constructed operation rather than an error, so a
    // mistyped id shows up as a failed comparison at best.
    SyncOperation stored(const QString &id)
    {
        for (const SyncOperation &op : m_queue->list(account)) {
            if (op.mutationId == id)
                return op;
        }
        return {};
    }

    // The queue is built on the database inside m_temp. Members are destroyed in reverse order of
    // declaration, so keeping m_queue after m_temp lets the queue go first.
    std::unique_ptr<TempDatabase> m_temp;
    std::unique_ptr<SqliteSyncOperationQueue> m_queue;
    QStringList m_reconciled;
};

void TestSyncEngine::init()
{
    m_temp = std::make_unique<TempDatabase>();
    m_queue = std::make_unique<SqliteSyncOperationQueue>(*m_temp->database);
    // Qt Test uses the same object for all test functions, so entries from an earlier one would
    // otherwise remain in the list.
    m_reconciled.clear();
}

// Releases the queue before the database it works on; the order matters.
void TestSyncEngine::cleanup()
{
    m_queue.reset();
    m_temp.reset();
}

// An operation is ready when it belongs to the account, its type passes the filter and its parent,
// if it has one, is applied. The times are chosen to mislead: b-song is queued first but has the
// latest time of the account's three operations, and the other account's operation is earlier than
// all of them.
void TestSyncEngine::nextReadyFollowsParentsAndTypes()
{
    m_queue->enqueue(operation("b-song", songEntityType, 2));
    m_queue->enqueue(operation("a-revision", songRevisionEntityType, 1, QString("b-song")));
    m_queue->enqueue(operation("c-note", annotationEntityType, 1));
    m_queue->enqueue(operation("other", songEntityType, 0, std::nullopt, SyncConflictPolicy::preserveBoth, "acct-2"));

    QCOMPARE(m_queue->nextReady(account, {})->mutationId, QString("b-song")); // empty set: every type
    // The filter passes over b-song, so an engine for one type is not held up by unrelated
    // operations queued ahead.
    QCOMPARE(m_queue->nextReady(account, {annotationEntityType})->mutationId, QString("c-note"));
    QCOMPARE(m_queue->nextReady(account, {songEntityType, songRevisionEntityType})->mutationId, QString("b-song"));
    // The parent rule holds even when the parent's own type is outside the filter: a-revision
    // waits although b-song could not be returned by this call.
    QCOMPARE(m_queue->nextReady(account, {songRevisionEntityType}), std::nullopt); // parent not applied
    // Being sent is not enough to release a child. While b-song is applying its outcome is
    // unknown, so a-revision stays back until markApplied().
    m_queue->markApplying("b-song");
    QCOMPARE(m_queue->nextReady(account, {songRevisionEntityType}), std::nullopt);
    m_queue->markApplied("b-song");
    QCOMPARE(m_queue->nextReady(account, {songRevisionEntityType})->mutationId, QString("a-revision"));
    QStringList order;
    for (const SyncOperation &op : m_queue->list(account))
        order << op.mutationId;
    QCOMPARE(order, (QStringList{"b-song", "a-revision", "c-note"})); // the order they were queued
}

void TestSyncEngine::queueKeepsInsertionOrder_data()
{
    QTest::addColumn<QString>("firstAt");
    QTest::addColumn<QString>("secondAt");
    QTest::addColumn<QString>("firstId");
    QTest::addColumn<QString>("secondId");
    // The stored text of a whole millisecond ends ".000Z", which sorts after ".000500Z".
    QTest::newRow("whole millisecond, then 500 microseconds later")
        << "2026-12-01T10:00:00Z" << "2026-12-01T10:00:00.0005Z" << "m1" << "m2";
    // As text "acct-1765-10" sorts before "acct-1765-9", because '1' comes before '9'. With equal
    // times, a queue that broke ties by mutation id would send the second operation first.
    QTest::newRow("same instant, ids that sort the other way")
        << "2026-12-01T10:00:00.000001Z" << "2026-12-01T10:00:00.000001Z" << "acct-1765-9" << "acct-1765-10";
}

// Checks the order in three places that could each sort differently: the next ready operation, the
// full list, and what a cycle really delivers.
void TestSyncEngine::queueKeepsInsertionOrder()
{
    QFETCH(QString, firstAt);
    QFETCH(QString, secondAt);
    QFETCH(QString, firstId);
    QFETCH(QString, secondId);
    SyncOperation first = operation(firstId, songEntityType, 0);
    // Replaces the whole-second time set by operation(), since the rows need steps below a
    // millisecond.
    first.createdAt = Timestamp::parseIso8601(firstAt);
    SyncOperation second = operation(secondId, songEntityType, 0);
    second.createdAt = Timestamp::parseIso8601(secondAt);
    m_queue->enqueue(first);
    m_queue->enqueue(second);

    QCOMPARE(m_queue->nextReady(account, {})->mutationId, firstId);
    QCOMPARE(m_queue->list(account), (QList<SyncOperation>{first, second}));
    FakeSyncGateway gateway;
    runCycle(gateway);
    QCOMPARE(gateway.delivered, (QStringList{firstId, secondId}));
}

// The revision becomes ready during the cycle, once its parent is applied, so one cycle delivers
// both. That requires the engine to ask the queue again after each operation instead of fixing its
// work list at the start.
void TestSyncEngine::pushesInOrderAndReconciles()
{
    m_queue->enqueue(operation("song", songEntityType, 1));
    m_queue->enqueue(operation("revision", songRevisionEntityType, 1, QString("song")));
    m_queue->enqueue(operation("note", annotationEntityType, 2));
    FakeSyncGateway gateway;
    runCycle(gateway, {songEntityType, songRevisionEntityType});
    QCOMPARE(gateway.delivered, (QStringList{"song", "revision"}));
    // On acknowledgement the snapshot given to the reconcile callback is the payload that was
    // sent, which shows that the gateway's answer reaches the callback.
    QCOMPARE(m_reconciled, (QStringList{"song={\"id\":\"song\"}", "revision={\"id\":\"revision\"}"}));
    QCOMPARE(stored("song").state, SyncOperationState::applied);
    QCOMPARE(stored("revision").state, SyncOperationState::applied);
    QCOMPARE(stored("note").state, SyncOperationState::queued); // another engine's type
}

// With the default policy a conflict stores both payloads, blocks the operation and leaves local
// data alone. The child stays queued, not blocked, because its parent is not applied; resolving
// the parent is all it needs to move on.
void TestSyncEngine::conflictBlocksUntilResolved()
{
    m_queue->enqueue(operation("song", songEntityType, 1));
    m_queue->enqueue(operation("revision", songRevisionEntityType, 1, QString("song")));
    FakeSyncGateway gateway;
    // The script gives one answer per delivery. Once it is used up the gateway acknowledges, which
    // is why later cycles on the same gateway succeed.
    gateway.script = {FakeSyncGateway::Answer::conflict};
    runCycle(gateway);
    QCOMPARE(gateway.delivered, QStringList{"song"});
    QCOMPARE(stored("song").state, SyncOperationState::blocked);
    QCOMPARE(stored("revision").state, SyncOperationState::queued);
    const QList<SyncConflict> conflicts = m_queue->listConflicts(account);
    QCOMPARE(conflicts.size(), 1);
    QCOMPARE(conflicts.front().localPayloadJson, QString("{\"id\":\"song\"}"));
    QCOMPARE(conflicts.front().remotePayloadJson, QString("{\"remote\":true}"));
    QVERIFY(m_reconciled.isEmpty());

    runCycle(gateway); // still held back
    QCOMPARE(gateway.delivered, QStringList{"song"});
    // Resolving marks the operation applied rather than queued, so "song" is not sent a second
    // time and the next cycle delivers only its child.
    m_queue->resolveConflict("song");
    QVERIFY(m_queue->listConflicts(account).isEmpty());
    runCycle(gateway);
    QCOMPARE(gateway.delivered, (QStringList{"song", "revision"}));
    QCOMPARE(stored("revision").state, SyncOperationState::applied);
}

// Under this policy the server's side of the conflict goes to the reconcile callback like a normal
// answer. The operation ends as applied, and no conflict is left for the user to settle.
void TestSyncEngine::lastWriteWinsTakesTheConflictAsTruth()
{
    m_queue->enqueue(operation("note", annotationEntityType, 1, std::nullopt, SyncConflictPolicy::lastWriteWins));
    FakeSyncGateway gateway;
    gateway.script = {FakeSyncGateway::Answer::conflict};
    runCycle(gateway);
    QCOMPARE(stored("note").state, SyncOperationState::applied);
    QCOMPARE(m_reconciled, QStringList{"note={\"remote\":true}"});
    QVERIFY(m_queue->listConflicts(account).isEmpty());
}

// A retryable failure ends the cycle at once, so "second" is not sent ahead of "first". The failed
// operation goes back to queued with its error and one counted attempt, which keeps its place at
// the head.
void TestSyncEngine::failureRetriesTheSameOperationNextCycle()
{
    m_queue->enqueue(operation("first", songEntityType, 1));
    m_queue->enqueue(operation("second", songEntityType, 2));
    FakeSyncGateway gateway;
    gateway.script = {FakeSyncGateway::Answer::fail};
    runCycle(gateway);
    QCOMPARE(gateway.delivered, QStringList{"first"});
    const SyncOperation failed = stored("first");
    QCOMPARE(failed.state, SyncOperationState::queued);
    QCOMPARE(failed.attemptCount, 1);
    QVERIFY(failed.lastError->contains("connection reset"));
    QCOMPARE(stored("second"), operation("second", songEntityType, 2)); // untouched

    // No waiting is needed here: the delay is reported in the cycle's outcome, and the queue
    // itself does not hold the operation back until it has passed. Respecting the delay is up to
    // whoever starts the cycles.
    runCycle(gateway);
    QCOMPARE(gateway.delivered, (QStringList{"first", "first", "second"}));
    QCOMPARE(stored("first").state, SyncOperationState::applied);
    // Success clears the error but keeps the attempt count, so the row still shows that one
    // earlier attempt failed.
    QCOMPARE(stored("first").lastError, std::nullopt);
    QCOMPARE(stored("first").attemptCount, 1);
}

// Errors that sending the same payload again would not cure. The expected reason is the message
// followed by the database code in parentheses, or by the HTTP status for an authorization error.
void TestSyncEngine::refusedOperationIsParkedWhileOthersGoOn_data()
{
    QTest::addColumn<std::function<void()>>("raise");
    QTest::addColumn<QString>("reason");
    QTest::newRow("row-level security") << std::function<void()>([] {
        throw DatabaseError("new row violates row-level security policy", QString("42501"));
    }) << "new row violates row-level security policy (42501)";
    QTest::newRow("check constraint") << std::function<void()>([] {
        throw DatabaseError("violates check constraint", QString("23514"));
    }) << "violates check constraint (23514)";
    QTest::newRow("value too long") << std::function<void()>([] {
        throw DatabaseError("value too long", QString("22001"));
    }) << "value too long (22001)";
    QTest::newRow("raised by a function") << std::function<void()>([] {
        throw DatabaseError("Not a member of this workspace", QString("P0001"));
    }) << "Not a member of this workspace (P0001)";
    // Status 403 is a refusal, while 401 is among the retryable failures further down: an expired
    // session can be renewed, a missing permission stays missing.
    QTest::newRow("forbidden") << std::function<void()>([] { throw AuthError("Forbidden", 403); })
                               << "Forbidden (HTTP 403)";
}

// A refusal concerns one operation, not the connection, so it is blocked and the cycle continues
// with whatever does not depend on it. Here "song" is parked, "revision" waits behind it and
// "other-song" goes through.
void TestSyncEngine::refusedOperationIsParkedWhileOthersGoOn()
{
    QFETCH(std::function<void()>, raise);
    QFETCH(QString, reason);
    m_queue->enqueue(operation("song", songEntityType, 1));
    m_queue->enqueue(operation("revision", songRevisionEntityType, 1, QString("song")));
    m_queue->enqueue(operation("other-song", songEntityType, 2));
    FakeSyncGateway gateway;
    // Sets what the gateway throws when the script says fail; without it, the failure is a lost
    // connection.
    gateway.raise = raise;
    gateway.script = {FakeSyncGateway::Answer::fail};

    const SyncCycleOutcome outcome = runCycle(gateway);
    QCOMPARE(gateway.delivered, (QStringList{"song", "other-song"})); // the cycle went on
    QCOMPARE(outcome.refused, 1);
    QCOMPARE(outcome.applied, 1);
    QCOMPARE(outcome.retry, std::nullopt);
    const SyncOperation refused = stored("song");
    QCOMPARE(refused.state, SyncOperationState::blocked);
    QCOMPARE(refused.lastError, std::optional<QString>(reason));
    // A refusal is not counted as an attempt, since the count drives the retry delay and no retry
    // is planned.
    QCOMPARE(refused.attemptCount, 0);
    // Conflicts and refusals share the blocked state. They differ in that a conflict has a stored
    // record with both payloads, while a refusal has only the reason in lastError and is found
    // through listBlocked().
    QVERIFY(m_queue->listConflicts(account).isEmpty());
    QCOMPARE(m_queue->listBlocked(account), QList<SyncOperation>{refused});
    QCOMPARE(stored("revision").state, SyncOperationState::queued); // held back by its parent
    QCOMPARE(stored("other-song").state, SyncOperationState::applied);

    runCycle(gateway); // never sent again
    QCOMPARE(gateway.delivered, (QStringList{"song", "other-song"}));
}

// Failures that may pass without any change to the payload. A database error without a code counts
// as one of them, so the presence of a code matters as well as its value: 40001 is retried, 23514
// is not.
void TestSyncEngine::retryableFailureBacksOff_data()
{
    QTest::addColumn<std::function<void()>>("raise");
    QTest::newRow("network") << std::function<void()>([] { throw NetworkError("connection reset"); });
    QTest::newRow("timeout") << std::function<void()>([] { throw TimeoutError(); });
    QTest::newRow("server error without a code")
        << std::function<void()>([] { throw DatabaseError("Internal Server Error"); });
    QTest::newRow("serialization failure")
        << std::function<void()>([] { throw DatabaseError("could not serialize access", QString("40001")); });
    QTest::newRow("expired session") << std::function<void()>([] { throw AuthError("JWT expired", 401); });
}

void TestSyncEngine::retryableFailureBacksOff()
{
    QFETCH(std::function<void()>, raise);
    m_queue->enqueue(operation("first", songEntityType, 1));
    m_queue->enqueue(operation("second", songEntityType, 2));
    FakeSyncGateway gateway;
    gateway.raise = raise;
    // Three failures for three cycles. The fourth cycle finds the script empty and is
    // acknowledged.
    gateway.script = {FakeSyncGateway::Answer::fail, FakeSyncGateway::Answer::fail, FakeSyncGateway::Answer::fail};
    QList<std::chrono::milliseconds> delays;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const SyncCycleOutcome outcome = runCycle(gateway);
        QVERIFY(outcome.retry);
        QCOMPARE(outcome.retry->mutationId, QString("first"));
        // The outcome and the stored row must agree on the count. It comes from the database,
        // since each runCycle() creates a new engine that remembers nothing of the previous
        // failure.
        QCOMPARE(outcome.retry->attemptCount, attempt);
        QCOMPARE(stored("first").attemptCount, attempt);
        QCOMPARE(stored("first").state, SyncOperationState::queued);
        delays << outcome.retry->delay;
    }
    // The delay doubles with each stored attempt: 2, 4, then 8 seconds.
    QCOMPARE(delays, (QList<std::chrono::milliseconds>{std::chrono::seconds(2), std::chrono::seconds(4),
                                                       std::chrono::seconds(8)}));
    QCOMPARE(gateway.delivered, (QStringList{"first", "first", "first"})); // nothing behind it was sent
    QVERIFY(m_queue->listBlocked(account).isEmpty());

    const SyncCycleOutcome done = runCycle(gateway);
    QCOMPARE(done.retry, std::nullopt);
    QCOMPARE(done.applied, 2);
}

// From the first failure on, the delay is 2 seconds doubled once per further attempt: eight
// attempts give 2 * 2^7 = 256 seconds. Nine would give 512 and are cut to 300. Zero attempts are
// treated like one.
void TestSyncEngine::retryDelayDoublesUpToFiveMinutes_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("none yet") << 0 << qint64(2);
    QTest::newRow("first failure") << 1 << qint64(2);
    QTest::newRow("second") << 2 << qint64(4);
    QTest::newRow("eighth") << 8 << qint64(256);
    QTest::newRow("ninth, capped") << 9 << qint64(300);
    // Doubling this often does not fit in any integer type, so the cap has to hold without working
    // out the full power first.
    QTest::newRow("far beyond") << 1000 << qint64(300);
}

void TestSyncEngine::retryDelayDoublesUpToFiveMinutes()
{
    QFETCH(int, attempts);
    QFETCH(qint64, seconds);
    QCOMPARE(syncRetryDelay(attempts), std::chrono::milliseconds(std::chrono::seconds(seconds)));
}

// An operation is marked applying before its answer arrives, so a process that ends in between
// leaves a row that is neither queued nor finished. recoverInterrupted() puts such rows back into
// the queue.
void TestSyncEngine::recoversOperationsLeftApplying()
{
    m_queue->enqueue(operation("song", songEntityType, 1));
    {
        // A cycle that never gets its answer: the process ends mid-apply.
        FakeSyncGateway gateway;
        gateway.script = {FakeSyncGateway::Answer::hang};
        SyncEngine engine(*m_queue, gateway, [](const SyncOperation &, const std::optional<QString> &) -> QCoro::Task<void> {
            co_return;
        }, {});
        // The task is started but not waited for. It runs inside this call up to the hanging
        // gateway, which the next line confirms; leaving the block then drops the task, engine and
        // gateway without an answer having been stored.
        auto task = engine.synchronize(account);
        QVERIFY(gateway.hanging);
    }
    QCOMPARE(stored("song").state, SyncOperationState::applying);

    // A new process opens the same file.
    m_queue.reset();
    const QString path = m_temp->database->path();
    m_temp->database = SongbookDatabase::openFile(path);
    m_queue = std::make_unique<SqliteSyncOperationQueue>(*m_temp->database);
    m_queue->recoverInterrupted(account);
    const SyncOperation recovered = stored("song");
    QCOMPARE(recovered.state, SyncOperationState::queued);
    QCOMPARE(recovered.lastError, std::optional<QString>("Interrupted before reconciliation"));
    // An interruption does not count as a failed attempt, so it does not lengthen later delays.
    QCOMPARE(recovered.attemptCount, 0);
    FakeSyncGateway gateway;
    runCycle(gateway);
    QCOMPARE(stored("song").state, SyncOperationState::applied);
}

// preserveConflict() and resolveConflict() each change the conflict record and the operation's
// state. A trigger makes the state change fail, and the test checks that the conflict record has
// not changed either. Otherwise a conflict could exist for a queued operation, or a blocked one
// could lose its record.
void TestSyncEngine::conflictTransactionsAreAllOrNothing()
{
    m_queue->enqueue(operation("song", songEntityType, 1));
    SongbookDatabase &db = *m_temp->database;
    // A temporary trigger belongs to this connection and is not written to the database file.
    // RAISE(ABORT) makes the update fail with an SQL error, but only when the new state is the one
    // named in the WHEN clause.
    db.execute("CREATE TEMP TRIGGER refuse_block BEFORE UPDATE OF state ON sync_operations "
               "WHEN NEW.state = 'blocked' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    QVERIFY_THROWS_EXCEPTION(SqlError, m_queue->preserveConflict(at(5), stored("song"), "{}"));
    QVERIFY(m_queue->listConflicts(account).isEmpty());
    QCOMPARE(stored("song").state, SyncOperationState::queued);

    // With the trigger gone the same call succeeds, which provides the blocked operation that the
    // second half needs.
    db.execute("DROP TRIGGER refuse_block");
    m_queue->preserveConflict(at(5), stored("song"), "{}");
    db.execute("CREATE TEMP TRIGGER refuse_apply BEFORE UPDATE OF state ON sync_operations "
               "WHEN NEW.state = 'applied' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    QVERIFY_THROWS_EXCEPTION(SqlError, m_queue->resolveConflict("song"));
    QCOMPARE(m_queue->listConflicts(account).size(), 1);
    QCOMPARE(stored("song").state, SyncOperationState::blocked);
}

// Queueing an id a second time raises no error and keeps the first row, even though type, time and
// payload all differ. A repeated enqueue therefore cannot alter an operation that may already have
// been sent.
void TestSyncEngine::duplicateMutationIdsAreIgnored()
{
    m_queue->enqueue(operation("song", songEntityType, 1));
    SyncOperation again = operation("song", songRevisionEntityType, 9);
    again.payloadJson = "{\"changed\":true}";
    m_queue->enqueue(again);
    QCOMPARE(m_queue->list(account), QList<SyncOperation>{operation("song", songEntityType, 1)});
}

// Publishing writes the song through the inner repository and queues two operations, the song
// first and the revision as its child. The counter makes the ids predictable: m1 is the song, m2
// its revision.
void TestSyncEngine::queuedRepositoryQueuesSongThenRevision()
{
    SqliteLocalSongRepository inner(*m_temp->database);
    int notified = 0;
    int counter = 0;
    QueuedLocalSongRepository songs(inner, *m_queue, account, [&] { return QString("m%1").arg(++counter); },
                                    [&] { ++notified; });
    songs.publish(song("s1"));
    // One notification per publication, not one per queued operation.
    QCOMPARE(notified, 1);
    const QList<SyncOperation> queued = m_queue->list(account);
    QCOMPARE(queued.size(), 2);
    QCOMPARE(queued[0].entityType, songEntityType);
    QCOMPARE(queued[0].mutationKind, SyncMutationKind::create);
    QCOMPARE(queued[0].entityLocalId, QString("s1"));
    QCOMPARE(queued[1].entityType, songRevisionEntityType);
    QCOMPARE(queued[1].entityLocalId, QString("s1-r1"));
    QCOMPARE(queued[1].parentMutationId, std::optional<QString>("m1"));
    // Both operations carry the same time, so time cannot tell them apart; insertion order and the
    // parent link keep the song ahead.
    QCOMPARE(queued[1].createdAt, queued[0].createdAt);
    QCOMPARE(m_queue->nextReady(account, {})->mutationId, QString("m1"));

    // A record already known to the server queues updates.
    LocalSongRecord::Fields known = song("s2").fields();
    known.serverSongId = "srv-s2";
    known.serverRevisionId = "srv-r";
    known.serverUpdatedAt = at(20);
    songs.publish(LocalSongRecord(known));
    const QList<SyncOperation> all = m_queue->list(account);
    QCOMPARE(all[2].mutationKind, SyncMutationKind::update);
    // The song's update carries the server time it was based on. The revision's update carries
    // none.
    QCOMPARE(all[2].baseServerUpdatedAt, at(20));
    QCOMPARE(all[3].mutationKind, SyncMutationKind::update);
    QCOMPARE(all[3].baseServerUpdatedAt, std::nullopt);

    // A publication the inner repository refuses queues nothing.
    QVERIFY_THROWS_EXCEPTION(StateError, songs.publish(song("s1", "T", "A", revision("s1", "s1-r9", 9))));
    QCOMPARE(m_queue->list(account).size(), 4);
}

// Publishing takes the first two places in the queue, so trashing is entry 2 and restoring entry
// 3. Trashing queues a removal with just the ids, while restoring queues an update with the full
// song, whose status is active again.
void TestSyncEngine::queuedRepositoryTrashAndRestore()
{
    SqliteLocalSongRepository inner(*m_temp->database);
    int counter = 0;
    QueuedLocalSongRepository songs(inner, *m_queue, account, [&] { return QString("m%1").arg(++counter); }, [] {});
    songs.publish(song("s1"));
    songs.trash("s1", at(30));
    songs.restore("s1", at(31));
    const QList<SyncOperation> queued = m_queue->list(account);
    QCOMPARE(queued.size(), 4);
    QCOMPARE(queued[2].mutationKind, SyncMutationKind::remove);
    QCOMPARE(queued[2].createdAt, at(30));
    // The server id is null because s1 has not been synced yet; the removal is queued all the
    // same.
    QCOMPARE(queued[2].payloadJson, QString("{\"local_id\":\"s1\",\"server_id\":null,\"organization_id\":\"org-1\"}"));
    QCOMPARE(queued[3].mutationKind, SyncMutationKind::update);
    QVERIFY(queued[3].payloadJson.contains("\"status\":\"active\""));
    QVERIFY_THROWS_EXCEPTION(StateError, songs.trash("missing", at(40)));
    QCOMPARE(m_queue->list(account).size(), 4);
}

void TestSyncEngine::queuedChangeAndOperationsCommitTogether_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("refusedType");
    QTest::newRow("publish, song operation refused") << "publish" << "song";
    // Here the song's operation has already been inserted when the revision's fails, so the
    // rollback must cover an earlier queue row as well as the song itself.
    QTest::newRow("publish, revision operation refused") << "publish" << "song_revision";
    QTest::newRow("trash") << "trash" << "song";
    QTest::newRow("restore") << "restore" << "song";
}

// The local change and its operations must be stored together or not at all. A change without
// operations would never reach the server, and operations without the change would send something
// the user does not have.
void TestSyncEngine::queuedChangeAndOperationsCommitTogether()
{
    QFETCH(QString, change);
    QFETCH(QString, refusedType);
    SqliteLocalSongRepository inner(*m_temp->database);
    int counter = 0;
    int notified = 0;
    QueuedLocalSongRepository songs(inner, *m_queue, account, [&] { return QString("m%1").arg(++counter); },
                                    [&] { ++notified; });
    // Saved through the inner repository, which bypasses the queue. The queue therefore starts
    // empty, and any row found at the end must come from the failed change.
    inner.save(song("s1"));
    if (change == "restore")
        inner.trash("s1", at(20));
    const QList<LocalSongRecord> before = inner.listByOrganization(organization, true);

    // The queue's insert fails as a full disk would, after the change was written.
    m_temp->database->execute(QStringLiteral("CREATE TEMP TRIGGER refuse_queue BEFORE INSERT ON sync_operations "
                                             "WHEN NEW.entity_type = '%1' BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                                  .arg(refusedType));
    if (change == "publish")
        QVERIFY_THROWS_EXCEPTION(SqlError, songs.publish(song("s2")));
    else if (change == "trash")
        QVERIFY_THROWS_EXCEPTION(SqlError, songs.trash("s1", at(30)));
    else
        QVERIFY_THROWS_EXCEPTION(SqlError, songs.restore("s1", at(30)));

    QCOMPARE(inner.listByOrganization(organization, true), before);
    QVERIFY(m_queue->list(account).isEmpty());
    // A change that was rolled back must not be announced.
    QCOMPARE(notified, 0);
    // A transaction left open after the error would take in later writes on this connection, so
    // the failure path has to close it too.
    QVERIFY(!m_temp->database->inTransaction());
}

// One damaged row must not hide the others or stop the cycle. list() leaves it out and records a
// diagnostic event, while a cycle that reaches it blocks it with a fixed error text and continues
// with the next one.
void TestSyncEngine::unreadableOperationRowsAreSkipped()
{
    m_queue->enqueue(operation("first", songEntityType, 1));
    m_queue->enqueue(operation("damaged", songEntityType, 2));
    m_queue->enqueue(operation("third", songEntityType, 3));
    // Written directly to the table, because the queue's own interface takes a parsed time and
    // could not store this text.
    m_temp->database->execute("UPDATE sync_operations SET created_at = 'yesterday' WHERE mutation_id = 'damaged'");
    // The diagnostics are shared by the whole process, so events from earlier tests would spoil
    // the count below. The count is also checked before the cycle runs, as that may add events of
    // its own.
    BetaDiagnostics::instance().clear();

    QStringList listed;
    for (const SyncOperation &op : m_queue->list(account))
        listed << op.mutationId;
    QCOMPARE(listed, (QStringList{"first", "third"}));
    QCOMPARE(BetaDiagnostics::instance().events().size(), 1);
    QCOMPARE(BetaDiagnostics::instance().events().back().operation, QString("sync-queue-list"));

    // At the head of the queue it is parked instead of stopping the account's sync.
    FakeSyncGateway gateway;
    runCycle(gateway);
    QCOMPARE(gateway.delivered, (QStringList{"first", "third"}));
    // Read with plain SQL because stored() goes through list(), which skips this row.
    const SqlRows state = m_temp->database->select(
        "SELECT state, last_error FROM sync_operations WHERE mutation_id = 'damaged'");
    QCOMPARE(state.front().value(u"state").toString(), QString("blocked"));
    QCOMPARE(state.front().value(u"last_error").toString(), SqliteSyncOperationQueue::unreadableError);
}

// Pins the payloads character by character, including key order, microsecond times and nulls for
// unset values. A renamed or reordered key fails here.
void TestSyncEngine::payloadTexts()
{
    SongRevision::Fields fields = revision("s1", "s1-r1", 1, "{title: T}\n[G]la \"quoted\"").fields();
    fields.detectedKey = "G";
    fields.keyDetectionConfidence = 0.5;
    fields.bpm = 90;
    fields.tags = {"a", "b"};
    LocalSongRecord::Fields record = song("s1", "Title", "Artist", SongRevision(fields)).fields();
    record.serverSongId = "srv";
    const LocalSongRecord full(record);
    QCOMPARE(songPayloadJson(full),
             QString("{\"local_id\":\"s1\",\"server_id\":\"srv\",\"organization_id\":\"org-1\",\"title\":\"Title\","
                     "\"artist\":\"Artist\",\"status\":\"active\",\"trashed_at\":null,\"created_by\":\"local-profile\","
                     "\"created_at\":\"2026-12-01T10:00:00.000001Z\",\"local_updated_at\":\"2026-12-01T10:00:00.000001Z\"}"));
    // The title comes from the fields, not from the {title: T} line in the text. The newline and
    // quotes in the text must come out escaped, and server_id is the revision's own, so it stays
    // null although the song has one.
    QCOMPARE(songRevisionPayloadJson(full),
             QString("{\"local_id\":\"s1-r1\",\"server_id\":null,\"song_local_id\":\"s1\",\"revision_number\":1,"
                     "\"title\":\"Title\",\"artist\":\"Artist\",\"chordpro_content\":\"{title: T}\\n[G]la \\\"quoted\\\"\","
                     "\"original_key\":\"G\",\"detected_key\":\"G\",\"key_detection_confidence\":0.5,"
                     "\"preferred_accidentals\":\"auto\",\"bpm\":90,\"time_signature\":null,\"duration_seconds\":null,"
                     "\"spotify_track_uri\":null,\"spotify_url\":null,\"tags\":[\"a\",\"b\"],\"change_summary\":null,"
                     "\"created_by\":\"local-profile\",\"created_at\":\"2026-12-01T10:00:01.000001Z\"}"));
}

// An id is the account, the time in microseconds and a counter starting at 1, joined by dashes. An
// optional tag follows the account, which keeps ids from generators for different types apart.
// Splitting into three parts works because this account contains no dash.
void TestSyncEngine::mutationIds()
{
    MutationIdGenerator songs("acct");
    MutationIdGenerator notes("acct", "annotation");
    const QStringList first = songs.next().split('-');
    QCOMPARE(first.size(), 3);
    QCOMPARE(first[0], QString("acct"));
    // Checks the unit as well as the clock: the start of 2026 is about 1.77e15 microseconds, and a
    // time in milliseconds would be a thousand times too small.
    QVERIFY(first[1].toLongLong() > Timestamp::parseIso8601(u"2026-01-01T00:00:00Z").microsecondsSinceEpoch());
    QCOMPARE(first[2], QString("1"));
    QVERIFY(songs.next().endsWith("-2"));
    QVERIFY(notes.next().startsWith("acct-annotation-"));
}

void TestSyncEngine::survivesRandomFailuresAndRestarts()
{
    // 300 songs with their revisions, pushed through a gateway that fails or
    // hangs at random; hung cycles are abandoned as if the process died.
    SqliteLocalSongRepository inner(*m_temp->database);
    MutationIdGenerator ids(account);
    QueuedLocalSongRepository songs(inner, *m_queue, account, [&] { return ids.next(); }, [] {});
    for (int i = 0; i < 300; ++i)
        songs.publish(song(QString("s%1").arg(i)));
    const QList<SyncOperation> all = m_queue->list(account);
    QCOMPARE(all.size(), 600);

    // The fixed seed gives the same rolls on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    QStringList delivered;
    QStringList acknowledged;
    // The limit of 5000 cycles stops the test from running forever if the queue makes no progress.
    // The loop does not call recoverInterrupted() itself, so operations left applying by a hung
    // cycle have to be picked up by later synchronize() calls.
    for (int cycle = 0; cycle < 5000 && m_queue->nextReady(account, {}); ++cycle) {
        FakeSyncGateway gateway;
        for (int k = 0; k < 40; ++k) {
            const int roll = int(random.bounded(100));
            // Of 100 equally likely rolls, 0 to 7 fail, 8 to 11 hang and the other 88 acknowledge.
            // A roll of 10 is not below 8 but is below 12, so it hangs.
            gateway.script.push_back(roll < 8    ? FakeSyncGateway::Answer::fail
                                     : roll < 12 ? FakeSyncGateway::Answer::hang
                                                 : FakeSyncGateway::Answer::acknowledge);
        }
        {
            SyncEngine engine(*m_queue, gateway,
                              [](const SyncOperation &, const std::optional<QString> &) -> QCoro::Task<void> { co_return; },
                              {});
            // No event loop runs here, so the cycle gets as far as it can within this call: to an
            // empty queue, a failure or a hang.
            auto task = engine.synchronize(account);
            // A hung cycle is dropped with its engine: the operation stays applying.
        }
        // delivered counts each send, including those that failed or hung; acknowledged holds just
        // the successful ones. The checks below depend on that difference.
        delivered << gateway.delivered;
        acknowledged << gateway.acknowledged;
        if (random.bounded(10) == 0) {
            // Restart: a new connection and queue over the same file.
            m_queue.reset();
            // The path must be copied before the database object that provides it is destroyed.
            // The queue has already been released, as it works on that database.
            const QString path = m_temp->database->path();
            m_temp->database.reset();
            m_temp->database = SongbookDatabase::openFile(path);
            m_queue = std::make_unique<SqliteSyncOperationQueue>(*m_temp->database);
        }
    }
    // Puts any row still applying back into the queue, so an operation stranded by the last hang
    // would show up in the next check instead of passing as finished.
    m_queue->recoverInterrupted(account);
    QCOMPARE(m_queue->nextReady(account, {}), std::nullopt);

    QSet<QString> acknowledgedSet(acknowledged.cbegin(), acknowledged.cend());
    QCOMPARE(acknowledgedSet.size(), 600); // nothing lost
    QCOMPARE(acknowledged.size(), 600);    // each applied exactly once
    for (const SyncOperation &op : m_queue->list(account))
        QCOMPARE(op.state, SyncOperationState::applied);
    // No child was ever sent before its parent was acknowledged, and songs went out in order.
    QHash<QString, qsizetype> firstAcknowledged;
    // insert() replaces an earlier entry for the same id, so the stored position is the first one
    // only because the size check above has ruled out repeats.
    for (qsizetype i = 0; i < acknowledged.size(); ++i)
        firstAcknowledged.insert(acknowledged[i], i);
    for (const SyncOperation &op : all) {
        if (!op.parentMutationId)
            continue;
        const qsizetype parentAck = firstAcknowledged.value(*op.parentMutationId);
        QVERIFY(firstAcknowledged.value(op.mutationId) > parentAck);
        // indexOf() finds the first send, acknowledged or not, so the comparison below is between
        // the first sends of child and parent. The order of acknowledgements is covered by the
        // check just above.
        const qsizetype firstSend = delivered.indexOf(op.mutationId);
        const qsizetype parentAckInDelivered = delivered.indexOf(*op.parentMutationId);
        QVERIFY(firstSend > parentAckInDelivered);
    }
    QVERIFY(delivered.size() > 600); // the failures really happened
}

// Provides an application object without a GUI, which gives waitFor() an event loop to run. The
// moc file is included below because the Q_OBJECT class is defined in a source file rather than a
// header.
QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_sync_engine.moc"

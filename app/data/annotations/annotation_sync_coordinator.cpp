/*
 * Runs annotation sync for one account as coroutines over a shared Core. A cycle pushes the queued
 * operations through the sync engine, then pulls and merges the organizations one after another,
 * and sets the status from what is left in the queue. Cycles start from synchronize(), from a new
 * organization list, from a queued change or from the retry timer, and a call made during a cycle
 * joins it. The running coroutines own the Core jointly with the coordinator, so after each wait
 * they check `closed` before touching borrowed objects.
 */
#include "app/data/annotations/annotation_sync_coordinator.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/errors/user_facing_error.h"
#include "app/data/annotations/annotation_sync_local_store.h"
#include "app/data/annotations/annotation_sync_remote.h"
#include "app/data/annotations/queued_annotation_repository.h"
#include "app/data/annotations/sqlite_annotation_repository.h"
#include "app/data/sync/sync_engine.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace marvola {

namespace {

// One running cycle, which later callers wait for instead of starting another.
struct CycleRun {
    // Set before the waiters are resumed, so a caller that awaits the run from then on continues
    // without being queued.
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
};

// Holds its own share of the run, because the Core drops its pointer before the waiters are
// resumed. The list has no lock, so waiting and finishing must happen on one thread.
struct CycleAwaiter {
    std::shared_ptr<CycleRun> run;

    bool await_ready() const noexcept { return run->done; }
    void await_suspend(std::coroutine_handle<> waiter) { run->waiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

// Wraps the synchronous reconcile in the task type the engine's callback returns, so an exception
// reaches the engine when it awaits the task. The operation and snapshot are taken by value and
// live in the coroutine frame.
QCoro::Task<void> reconcileWith(AnnotationSyncLocalStore &store, SyncOperation operation,
                                std::optional<QString> snapshot)
{
    store.reconcile(operation, snapshot);
    co_return;
}

} // namespace

// Members are built in declaration order: `store` keeps a reference to `annotations`, and
// `repository` is given `annotations` and `queue`, so those must stay declared above their users
// and are destroyed after them.
struct AnnotationSyncCoordinator::Core {
    Core(QString account, SongbookDatabase &db, AnnotationSyncRemoteRepository &remoteRepository,
         std::function<QString()> generator)
        : accountId(std::move(account))
        , database(db)
        , remote(remoteRepository)
        , nextMutationId(std::move(generator))
        , queue(db)
        , annotations(db)
        , store(db, annotations)
    {
    }

    const QString accountId;
    SongbookDatabase &database;
    AnnotationSyncRemoteRepository &remote;
    std::function<QString()> nextMutationId;
    SqliteSyncOperationQueue queue;
    SqliteAnnotationRepository annotations;
    AnnotationSyncLocalStore store;
    std::unique_ptr<QueuedAnnotationRepository> repository;

    QStringList organizationIds;
    AnnotationSyncStatus status = AnnotationSyncStatus::offline;
    // Set exactly while a cycle runs; a non-null pointer is what makes a further call join.
    std::shared_ptr<CycleRun> running;
    // Set when the coordinator goes away: what it borrowed may be gone too,
    // so a cycle still waiting on the network stops at its next step.
    bool closed = false;
    QPointer<AnnotationSyncCoordinator> owner;
    std::unique_ptr<QTimer> retryTimer;

    // Records and signals changes only, so repeated retries that end in the same state as before
    // still show the passage through `syncing` but no duplicate signal.
    void setStatus(AnnotationSyncStatus next)
    {
        if (next == status)
            return;
        status = next;
        BetaDiagnostics::instance().record(QStringLiteral("sync"), QStringLiteral("annotations"), QString(name(next)));
        if (owner)
            emit owner->statusChanged();
    }

    bool hasUnappliedOperations()
    {
        const QList<SyncOperation> operations = queue.list(accountId);
        return std::any_of(operations.cbegin(), operations.cend(), [](const SyncOperation &operation) {
            return operation.entityType == annotationEntityType && operation.state != SyncOperationState::applied;
        });
    }

    // A failed operation is tried again after the engine's back-off, so an
    // annotation waiting for its revision goes out once the revision has.
    void scheduleRetry(const SyncCycleOutcome &outcome);
};

namespace {

using Core = AnnotationSyncCoordinator::Core;

QCoro::Task<void> synchronizeCore(std::shared_ptr<Core> core);

// With no organizations it returns before touching the status or the queue, so queued operations
// stay where they are. Otherwise push comes before pull, so the pulled rows can already include
// what this device just sent.
QCoro::Task<void> runCycle(std::shared_ptr<Core> core)
{
    if (core->organizationIds.isEmpty())
        co_return;
    core->setStatus(AnnotationSyncStatus::syncing);
    try {
        AnnotationSyncLocalStore &store = core->store;
        SyncEngine engine(
            core->queue, core->remote,
            [&store](const SyncOperation &operation, const std::optional<QString> &snapshot) {
                return reconcileWith(store, operation, snapshot);
            },
            {annotationEntityType});
        // The engine asks this between its own steps. Capturing the shared Core makes no lasting
        // ownership loop, since the engine lives in this coroutine's frame and goes with it.
        engine.setAbandoned([core] { return core->closed; });
        const SyncCycleOutcome pushed = co_await engine.synchronize(core->accountId);
        if (core->closed)
            co_return;
        core->scheduleRetry(pushed);

        // A copy, because setOrganizations can replace the Core's list while a pull is suspended,
        // which would invalidate the loop's iterators.
        const QStringList organizations = core->organizationIds;
        for (const QString &organizationId : organizations) {
            // An organization dropped while the cycle ran is not brought back.
            if (!core->organizationIds.contains(organizationId))
                continue;
            const QList<nlohmann::json> rows = co_await core->remote.pullOrganization(organizationId);
            if (core->closed)
                co_return;
            // Asked again after the wait: the organization's local rows may have been deleted
            // while the request was out, and merging the answer would restore them.
            if (!core->organizationIds.contains(organizationId))
                continue;
            core->store.pullOrganization(rows);
        }
        // A good pull does not hide unfinished pushes: if two of three operations were applied and
        // one is still queued, the status is `retrying`.
        core->setStatus(core->hasUnappliedOperations() ? AnnotationSyncStatus::retrying : AnnotationSyncStatus::synced);
        co_return;
    } catch (const std::exception &error) {
        if (core->closed)
            co_return;
        recordHandledError(error, QStringLiteral("annotation-sync"));
    }
    // Reached only through the handler above, as the successful path has already returned.
    core->setStatus(AnnotationSyncStatus::retrying);
}

QCoro::Task<void> synchronizeCore(std::shared_ptr<Core> core)
{
    if (core->running) {
        CycleAwaiter joined{core->running};
        co_await joined;
        co_return;
    }
    const auto run = std::make_shared<CycleRun>();
    // Must be set before the cycle is awaited, or a change queued during the cycle would start a
    // second one beside it.
    core->running = run;
    try {
        co_await runCycle(core);
    } catch (const std::exception &error) {
        // Only a failure outside the cycle's own handling lands here.
        recordHandledError(error, QStringLiteral("annotation-sync"));
    }
    // The order matters: a resumed waiter may call synchronize() at once, and must then start a
    // new cycle and not join this finished one.
    core->running.reset();
    run->done = true;
    const std::vector<std::coroutine_handle<>> waiters = std::move(run->waiters);
    for (std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

QCoro::Task<void> setOrganizationsCore(std::shared_ptr<Core> core, QStringList organizationIds)
{
    QStringList unique;
    for (const QString &id : organizationIds) {
        if (!unique.contains(id))
            unique << id;
    }
    // Stored before the cleanup and the wait, so a cycle already running sees the new list at its
    // next check. Repeats are gone by now: b, a, b is kept as b, a.
    core->organizationIds = unique;
    try {
        core->store.cleanInaccessibleOrganizations(core->accountId, unique);
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("annotation-sync"));
        core->setStatus(AnnotationSyncStatus::retrying);
        co_return;
    }
    if (!unique.isEmpty())
        co_await synchronizeCore(core);
}

} // namespace

void AnnotationSyncCoordinator::Core::scheduleRetry(const SyncCycleOutcome &outcome)
{
    if (!outcome.retry || !owner)
        return;
    // The timer is created on first use and kept. Its callback holds the Core weakly, because the
    // Core owns the timer and a strong capture would keep both alive forever.
    if (!retryTimer) {
        retryTimer = std::make_unique<QTimer>();
        retryTimer->setSingleShot(true);
        std::weak_ptr<Core> weak = owner->m_core;
        QObject::connect(retryTimer.get(), &QTimer::timeout, [weak] {
            if (const std::shared_ptr<Core> core = weak.lock(); core && !core->closed)
                runDetached(synchronizeCore(core));
        });
    }
    // Starting a timer that is already running restarts it, so at most one retry is pending and
    // the latest delay counts.
    retryTimer->start(outcome.retry->delay);
}

AnnotationSyncCoordinator::AnnotationSyncCoordinator(QString accountId, SongbookDatabase &database,
                                                     AnnotationSyncRemoteRepository &remote,
                                                     std::function<QString()> nextMutationId, QObject *parent)
    : QObject(parent)
    , m_core(std::make_shared<Core>(std::move(accountId), database, remote, std::move(nextMutationId)))
{
    m_core->owner = this;
    // Every queued change starts a cycle that nobody awaits; it holds the
    // state it needs, and does nothing once the coordinator's state is gone.
    std::weak_ptr<Core> weak = m_core;
    // Both callbacks hold the Core weakly for the same ownership reason as the retry timer: the
    // Core owns the repository that stores them.
    m_core->repository = std::make_unique<QueuedAnnotationRepository>(
        m_core->annotations, m_core->queue, m_core->accountId,
        [weak] {
            const std::shared_ptr<Core> core = weak.lock();
            return core ? core->nextMutationId() : QString();
        },
        [weak] {
            if (const std::shared_ptr<Core> core = weak.lock(); core && !core->closed)
                runDetached(synchronizeCore(core));
        });
}

// The Core can outlive this object inside a suspended cycle, so the flag tells that cycle to stop,
// and the timer is dropped here without waiting for the Core's end.
AnnotationSyncCoordinator::~AnnotationSyncCoordinator()
{
    m_core->closed = true;
    m_core->retryTimer.reset();
}

QCoro::Task<void> AnnotationSyncCoordinator::synchronize()
{
    // The coroutine receives the shared Core and not `this`, so it can finish after the
    // coordinator is gone.
    return synchronizeCore(m_core);
}

QCoro::Task<void> AnnotationSyncCoordinator::setOrganizations(QStringList organizationIds)
{
    return setOrganizationsCore(m_core, std::move(organizationIds));
}

const QString &AnnotationSyncCoordinator::accountId() const noexcept
{
    return m_core->accountId;
}

AnnotationSyncStatus AnnotationSyncCoordinator::status() const noexcept
{
    return m_core->status;
}

const QStringList &AnnotationSyncCoordinator::organizationIds() const noexcept
{
    return m_core->organizationIds;
}

QueuedAnnotationRepository &AnnotationSyncCoordinator::repository() noexcept
{
    return *m_core->repository;
}

} // namespace marvola

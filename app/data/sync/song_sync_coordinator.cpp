/*
 * Keeps one account's songs and setlists in step with the backend, one cycle at a time. A cycle
 * pushes the queued operations, then pulls songs, publishes setlists and pulls setlists for each
 * organization, and ends by setting status, conflicts and last error. Local changes, the retry
 * timer, new organization lists and conflict choices all lead to synchronizeCore, which starts a
 * cycle or joins the running one. The state lives in Core, held by shared pointers, so a cycle
 * waiting on the network can outlast the coordinator and then stop by itself.
 */
#include "app/data/sync/song_sync_coordinator.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/errors/user_facing_error.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/songbook_database.h"
#include "app/data/sync/queued_local_song_repository.h"
#include "app/data/sync/setlist_sync.h"
#include "app/data/sync/song_sync_local_store.h"
#include "app/data/sync/song_sync_remote.h"
#include "app/data/sync/sync_engine.h"
#include "app/data/sync/sync_snapshot_fields.h"
#include "core/base/errors.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace marvola {

namespace {

// One running cycle, which later callers wait for instead of starting another.
struct CycleRun {
    // Set before the waiters are resumed; a caller that awaits a finished run does not suspend at
    // all.
    bool done = false;
    // Rethrown in each waiter, so callers that joined see the same outcome as the one that started
    // the cycle.
    std::exception_ptr failure;
    // Suspended callers, resumed in the order in which they joined.
    std::vector<std::coroutine_handle<>> waiters;
};

struct CycleAwaiter {
    // Shared, because synchronizeCore drops its reference in Core before the waiters read the
    // result.
    std::shared_ptr<CycleRun> run;

    bool await_ready() const noexcept { return run->done; }
    void await_suspend(std::coroutine_handle<> waiter) { run->waiters.push_back(waiter); }
    void await_resume() const
    {
        if (run->failure)
            std::rethrow_exception(run->failure);
    }
};

QString describe(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

// Parses without exceptions, so broken text, arrays and bare values all end in the same
// FormatError. The ordered type keeps the field order when chooseLocalCore writes the payload out
// again.
nlohmann::ordered_json conflictPayload(const QString &text)
{
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw FormatError(QStringLiteral("Conflict payload must be an object."));
    return parsed;
}

// The song a conflicting operation is about: the song itself, or the song of a revision.
std::optional<QString> conflictSong(const SyncOperation &operation, const nlohmann::ordered_json &payload)
{
    if (operation.entityType == songEntityType)
        return operation.entityLocalId;
    // A revision's payload names its song; without that field the conflict cannot be tied to a
    // song and callers skip the marking.
    const auto song = payload.find("song_local_id");
    if (song != payload.end() && song->is_string())
        return QString::fromStdString(song->get<std::string>());
    return std::nullopt;
}

// Wraps the synchronous reconcile as a task for the engine. An exception then surfaces where the
// task is awaited, not where it is created.
QCoro::Task<void> reconcileWith(SongSyncLocalStore &store, SyncOperation operation, std::optional<QString> snapshot)
{
    store.reconcile(operation, snapshot);
    co_return;
}

} // namespace

// The state shared by the coordinator and its running cycles. Member order matters: the queue and
// the store are built from the services member, which must therefore be declared before them. The
// constructor writes this->services because the parameter of the same name has already been moved
// from.
struct SongSyncCoordinator::Core {
    Core(QString account, Services services, std::function<QString()> generator)
        : accountId(std::move(account))
        , services(std::move(services))
        , nextMutationId(std::move(generator))
        , queue(this->services.database)
        , store(this->services.database, this->services.songs)
    {
    }

    const QString accountId;
    Services services;
    std::function<QString()> nextMutationId;
    SqliteSyncOperationQueue queue;
    SongSyncLocalStore store;
    // Created by the coordinator's constructor, because its callbacks need a weak pointer to a
    // Core that already exists.
    std::unique_ptr<QueuedLocalSongRepository> repository;

    QStringList organizationIds;
    SongSyncStatus status = SongSyncStatus::offline;
    QList<SyncConflict> conflicts;
    std::optional<QString> lastError;
    // Stays true after the first cycle that ran to its end; it decides whether a later failure
    // shows as retrying or offline.
    bool hasCompleted = false;
    // Set while a cycle runs and null otherwise; this is what keeps two cycles from overlapping.
    std::shared_ptr<CycleRun> running;
    // Set when the coordinator goes away: the services it borrowed may be gone
    // too, so a cycle still waiting on the network stops at its next step.
    bool closed = false;
    // Null once the coordinator is gone: nobody is left to tell.
    QPointer<SongSyncCoordinator> owner;

    void notify()
    {
        if (owner)
            emit owner->changed();
    }

    void setStatus(SongSyncStatus next)
    {
        if (next == status)
            return;
        status = next;
        BetaDiagnostics::instance().record(QStringLiteral("sync"), QStringLiteral("songs"), QString(name(next)));
        notify();
    }

    void setLastError(std::optional<QString> error)
    {
        if (error == lastError)
            return;
        lastError = std::move(error);
        notify();
    }

    // Reads the account's conflicts and marks their songs as in conflict.
    void refreshConflicts()
    {
        // The songs are marked on every refresh, even when the list of conflicts has not changed;
        // only the notification depends on a difference.
        QList<SyncConflict> found = queue.listConflicts(accountId);
        if (!found.isEmpty()) {
            const QList<SyncOperation> operations = queue.list(accountId);
            for (const SyncConflict &conflict : found) {
                const auto operation = std::find_if(operations.cbegin(), operations.cend(), [&](const SyncOperation &o) {
                    return o.mutationId == conflict.mutationId;
                });
                // A conflict whose operation is no longer queued stays in the list but marks no
                // song.
                if (operation == operations.cend())
                    continue;
                if (const std::optional<QString> song = conflictSong(*operation, conflictPayload(conflict.localPayloadJson)))
                    store.markConflict(*song);
            }
        }
        if (found != conflicts) {
            conflicts = std::move(found);
            notify();
        }
    }

    // An operation that failed is tried again after the engine's back-off,
    // so a band member who just keeps playing still gets it delivered.
    void scheduleRetry(const SyncCycleOutcome &outcome);

    // Created at the first retry and removed by the coordinator's destructor, so no timeout starts
    // a cycle afterwards.
    std::unique_ptr<QTimer> retryTimer;

    // Looks at songs and revisions only, the two entity types this cycle's engine is given to
    // push.
    bool hasUnappliedSongOperations()
    {
        const QList<SyncOperation> operations = queue.list(accountId);
        return std::any_of(operations.cbegin(), operations.cend(), [](const SyncOperation &operation) {
            return (operation.entityType == songEntityType || operation.entityType == songRevisionEntityType)
                && operation.state != SyncOperationState::applied;
        });
    }
};

namespace {

using Core = SongSyncCoordinator::Core;

// Takes the Core by value so that the coroutine keeps it alive across each wait. After a wait,
// closed is checked before the borrowed services are used again. Errors from pushing and pulling
// end up in lastError and the status and do not reach the caller.
QCoro::Task<void> runCycle(std::shared_ptr<Core> core)
{
    // Without organizations nothing is pushed either, and the status stays as it was; queued
    // changes wait for a later cycle.
    if (core->organizationIds.isEmpty())
        co_return;
    core->setStatus(SongSyncStatus::syncing);
    try {
        SongSyncRemoteGateway gateway(core->services.remote,
                                      [core](const QString &song) { return core->store.serverSongId(song); });
        SongSyncLocalStore &store = core->store;
        SyncEngine engine(
            core->queue, gateway,
            [&store](const SyncOperation &operation, const std::optional<QString> &snapshot) {
                return reconcileWith(store, operation, snapshot);
            },
            {songEntityType, songRevisionEntityType});
        // Lets the engine notice during its own waits that the coordinator has gone.
        engine.setAbandoned([core] { return core->closed; });
        // Local changes go out first, so the songs pulled below already include what this push
        // delivered.
        const SyncCycleOutcome pushed = co_await engine.synchronize(core->accountId);
        if (core->closed)
            co_return;
        // Set before the pull, so a pull that fails does not cost the pushed operations their
        // retry.
        core->scheduleRetry(pushed);
        // Conflicts found by this push must be known before the check below decides whether to
        // pull.
        core->refreshConflicts();

        // While a conflict is open nothing is pulled: a merge could hide it.
        if (core->conflicts.isEmpty()) {
            // A copy, because setOrganizationsCore can replace the list while this loop is
            // suspended.
            const QStringList organizations = core->organizationIds;
            for (const QString &organizationId : organizations) {
                // An organization dropped while the cycle ran is not brought back.
                if (!core->organizationIds.contains(organizationId))
                    continue;
                // Songs come before setlists: the setlist merge rejects items whose song is not
                // stored locally.
                const QList<nlohmann::json> songs = co_await core->services.remote.pullOrganization(organizationId);
                if (core->closed)
                    co_return;
                core->store.pullOrganization(organizationId, songs, Timestamp::now());
                // An unset function skips this step. Publishing before the setlist pull lets the
                // snapshots read next contain what was just sent.
                if (core->services.publication) {
                    co_await core->services.publication(organizationId);
                    if (core->closed)
                        co_return;
                }
                const QList<nlohmann::json> setlists =
                    co_await core->services.setlistRemote.pullOrganization(organizationId);
                if (core->closed)
                    co_return;
                core->services.setlistStore.pullOrganization(organizationId, setlists, Timestamp::now());
            }
        }

        const bool unapplied = core->hasUnappliedSongOperations();
        core->hasCompleted = true;
        core->setLastError(std::nullopt);
        // An open conflict outranks unfinished work. With no conflict and one song still waiting
        // for its next attempt the status is retrying; only a queue without unapplied songs and
        // revisions gives synced.
        core->setStatus(!core->conflicts.isEmpty() ? SongSyncStatus::conflict
                            : unapplied             ? SongSyncStatus::retrying
                                                    : SongSyncStatus::synced);
        co_return;
    } catch (const std::exception &error) {
        // A closed Core ends quietly: nothing is recorded and no status changes.
        if (core->closed)
            co_return;
        recordHandledError(error, QStringLiteral("song-sync"));
        core->setLastError(describe(error));
    }
    if (core->closed)
        co_return;
    // Outside the handler: a failure here reaches the caller.
    core->refreshConflicts();
    // A failure before any completed cycle shows as offline, a later one as retrying, unless a
    // conflict is open.
    core->setStatus(!core->conflicts.isEmpty() ? SongSyncStatus::conflict
                        : core->hasCompleted    ? SongSyncStatus::retrying
                                                : SongSyncStatus::offline);
}

QCoro::Task<void> synchronizeCore(std::shared_ptr<Core> core);

} // namespace

void SongSyncCoordinator::Core::scheduleRetry(const SyncCycleOutcome &outcome)
{
    // An outcome without a retry leaves a timer that is already running alone.
    if (!outcome.retry || !owner)
        return;
    // One timer is reused; starting it again replaces the earlier delay, so the latest outcome
    // counts.
    if (!retryTimer) {
        retryTimer = std::make_unique<QTimer>();
        retryTimer->setSingleShot(true);
        // The Core owns the timer, so a strong pointer in its callback would keep the Core alive
        // for good.
        std::weak_ptr<Core> weak = owner->m_core;
        QObject::connect(retryTimer.get(), &QTimer::timeout, [weak] {
            if (const std::shared_ptr<Core> core = weak.lock(); core && !core->closed)
                runDetached(synchronizeCore(core));
        });
    }
    retryTimer->start(outcome.retry->delay);
}

namespace {

QCoro::Task<void> synchronizeCore(std::shared_ptr<Core> core)
{
    // A second caller waits for the current cycle and gets its result or its error.
    if (core->running) {
        CycleAwaiter joined{core->running};
        co_await joined;
        co_return;
    }
    const auto run = std::make_shared<CycleRun>();
    // Published before the cycle starts, because its first status change can already make a
    // listener ask for another sync, which must then join this run.
    core->running = run;
    try {
        co_await runCycle(core);
    } catch (...) {
        // Held back so that the waiters are woken before the error goes on to this caller.
        run->failure = std::current_exception();
    }
    // Cleared before anyone is resumed, so a waiter that asks for another sync starts a new cycle
    // instead of joining the finished one.
    core->running.reset();
    run->done = true;
    // Moved to a local list because each resume runs the waiting caller's code right here.
    const std::vector<std::coroutine_handle<>> waiters = std::move(run->waiters);
    for (std::coroutine_handle<> waiter : waiters)
        waiter.resume();
    if (run->failure)
        std::rethrow_exception(run->failure);
}

QCoro::Task<void> setOrganizationsCore(std::shared_ptr<Core> core, QStringList organizationIds)
{
    // Keeps the first occurrence and the given order: a, b, a becomes a, b.
    QStringList unique;
    for (const QString &id : organizationIds) {
        if (!unique.contains(id))
            unique << id;
    }
    core->organizationIds = unique;
    // Runs at once, before the sync and even while another cycle is under way; that cycle skips
    // organizations missing from the new list.
    core->store.cleanInaccessibleOrganizations(core->accountId, unique);
    co_await synchronizeCore(core);
}

QCoro::Task<void> chooseRemoteCore(std::shared_ptr<Core> core, SyncConflict conflict)
{
    // The server's version is stored before the conflict is resolved, so if storing it fails the
    // conflict stays open and can be decided again.
    core->store.acceptRemote(conflict.remotePayloadJson);
    core->queue.resolveConflict(conflict.mutationId);
    // Refreshed here as well as in the cycle, because a cycle without organizations returns before
    // it reads the conflicts.
    core->refreshConflicts();
    co_await synchronizeCore(core);
}

// Replaces the conflicting operation with a new one that carries the local payload and takes the
// server's updated_at as its base, so the local version is sent as a change to the server's
// present state. All checks come before the transaction, so bad data leaves the conflict open.
QCoro::Task<void> chooseLocalCore(std::shared_ptr<Core> core, SyncConflict conflict)
{
    const QList<SyncOperation> operations = core->queue.list(core->accountId);
    const auto found = std::find_if(operations.cbegin(), operations.cend(), [&](const SyncOperation &operation) {
        return operation.mutationId == conflict.mutationId;
    });
    if (found == operations.cend())
        throw StateError(QStringLiteral("No queued operation exists for conflict %1.").arg(conflict.mutationId));
    const SyncOperation operation = *found;
    nlohmann::ordered_json payload = conflictPayload(conflict.localPayloadJson);
    const nlohmann::ordered_json remote = conflictPayload(conflict.remotePayloadJson);
    const QString mutationId = core->nextMutationId();

    const bool revision = operation.entityType == songRevisionEntityType;
    // A revision is not overwritten but sent as a new one, numbered after the server's: if the
    // server holds number 7, the local content becomes 8. Without a readable number the count
    // starts from 0 and gives 1. The new local id contains the mutation id, and the empty server
    // id marks it as not yet created there.
    if (revision) {
        int remoteNumber = 0;
        const auto remoteRevision = remote.find("revision");
        if (remoteRevision != remote.end() && remoteRevision->is_object()) {
            const auto number = remoteRevision->find("revision_number");
            if (number != remoteRevision->end() && number->is_number_integer())
                remoteNumber = number->get<int>();
        }
        payload["local_id"] = (QStringLiteral("resolution-") + mutationId).toStdString();
        payload["server_id"] = nullptr;
        payload["revision_number"] = remoteNumber + 1;
    }
    // This time becomes the base of the new operation, so a conflict without it cannot be settled
    // this way.
    const auto updatedAt = remote.find("updated_at");
    if (updatedAt == remote.end() || !updatedAt->is_string() || updatedAt->get_ref<const std::string &>().empty())
        throw FormatError(QStringLiteral("Song sync field updated_at is missing."));
    const Timestamp base = Timestamp::parseIso8601(QString::fromStdString(updatedAt->get<std::string>()));
    const std::optional<QString> song = conflictSong(operation, payload);

    // A trash that conflicted is sent again as a trash: an update would carry no title.
    const SyncMutationKind kind = revision ? SyncMutationKind::create
        : operation.mutationKind == SyncMutationKind::remove ? SyncMutationKind::remove
                                                             : SyncMutationKind::update;
    // Resolving and queuing belong together: if only the first were stored, the local version
    // would be lost to the sync.
    core->services.database.transaction([&] {
        core->queue.resolveConflict(conflict.mutationId);
        core->queue.enqueue(SyncOperation{
            .mutationId = mutationId,
            .accountId = core->accountId,
            .entityType = operation.entityType,
            .entityLocalId = operation.entityLocalId,
            .mutationKind = kind,
            .conflictPolicy = SyncConflictPolicy::preserveBoth,
            .payloadJson = QString::fromStdString(payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)),
            .createdAt = Timestamp::now(),
            .baseServerUpdatedAt = base,
        });
        // Takes the song out of the conflict state, since its change is waiting to be sent again.
        if (song)
            core->store.markPending(*song);
    });
    core->refreshConflicts();
    co_await synchronizeCore(core);
}

} // namespace

SongSyncCoordinator::SongSyncCoordinator(QString accountId, Services services, std::function<QString()> nextMutationId,
                                         QObject *parent)
    : QObject(parent)
    , m_core(std::make_shared<Core>(std::move(accountId), std::move(services), std::move(nextMutationId)))
{
    m_core->owner = this;
    // Every queued change starts a cycle that nobody awaits; it holds the
    // state it needs, and does nothing once the coordinator's state is gone.
    std::weak_ptr<Core> weak = m_core;
    // The repository lives inside the Core, so its callbacks hold the Core weakly; strong pointers
    // would form a cycle and keep both alive.
    m_core->repository = std::make_unique<QueuedLocalSongRepository>(
        m_core->services.songs, m_core->queue, m_core->accountId,
        [weak] {
            const std::shared_ptr<Core> core = weak.lock();
            return core ? core->nextMutationId() : QString();
        },
        [weak] {
            if (const std::shared_ptr<Core> core = weak.lock())
                runDetached(synchronizeCore(core));
        });
}

SongSyncCoordinator::~SongSyncCoordinator()
{
    // The Core may live on in a suspended cycle, which reads this flag when it continues.
    m_core->closed = true;
    m_core->retryTimer.reset();
}

QCoro::Task<void> SongSyncCoordinator::synchronize()
{
    // The task holds the Core and not this object, so it may finish after the coordinator has been
    // destroyed.
    return synchronizeCore(m_core);
}

QCoro::Task<void> SongSyncCoordinator::setOrganizations(QStringList organizationIds)
{
    return setOrganizationsCore(m_core, std::move(organizationIds));
}

QCoro::Task<void> SongSyncCoordinator::chooseRemote(const SyncConflict &conflict)
{
    // The conflict is copied into the task, so a caller may pass an element of conflicts() even
    // though the refresh replaces that list.
    return chooseRemoteCore(m_core, conflict);
}

QCoro::Task<void> SongSyncCoordinator::chooseLocal(const SyncConflict &conflict)
{
    return chooseLocalCore(m_core, conflict);
}

const QString &SongSyncCoordinator::accountId() const noexcept
{
    return m_core->accountId;
}

SongSyncStatus SongSyncCoordinator::status() const noexcept
{
    return m_core->status;
}

// Refers to the live list, which a later refresh can replace; copy it to keep it across a sync.
const QList<SyncConflict> &SongSyncCoordinator::conflicts() const noexcept
{
    return m_core->conflicts;
}

const std::optional<QString> &SongSyncCoordinator::lastError() const noexcept
{
    return m_core->lastError;
}

const QStringList &SongSyncCoordinator::organizationIds() const noexcept
{
    return m_core->organizationIds;
}

QueuedLocalSongRepository &SongSyncCoordinator::repository() noexcept
{
    return *m_core->repository;
}

QList<SyncOperation> SongSyncCoordinator::blockedOperations()
{
    // Read from the queue at each call, unlike the conflicts, which are kept from the last
    // refresh.
    return m_core->queue.listBlocked(m_core->accountId);
}

} // namespace marvola

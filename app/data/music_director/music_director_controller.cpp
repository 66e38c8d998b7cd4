/*
 * Keeps the shared overrides of one setlist's items in memory for the view, backed by a local
 * store and, if there is one, a remote repository. initialize() loads the local state, joins the
 * live feed, fetches the server's values and then sends what is still queued. update() queues a
 * change locally before flushPending() sends it, and accept() decides which incoming values
 * replace the shown ones. The controller can be deleted or disposed while a coroutine waits, so
 * the coroutines check for both after waiting and before they go on.
 */
#include "app/data/music_director/music_director_controller.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/errors/user_facing_error.h"
#include "app/data/music_director/serial_work.h"
#include "core/base/errors.h"

#include <QPointer>

namespace marvola {

namespace {

// Trims the text and treats a blank one as absent: " G " becomes "G", and a text of spaces becomes
// no value.
std::optional<QString> presentText(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = value->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

QString errorText(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const Error *>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

} // namespace

// The store is held by reference and must outlive the controller. The remote may be null; changes
// are then queued in the store and not sent. Flushes go through one SerialWork, which update() and
// initialize() share.
MusicDirectorController::MusicDirectorController(QString accountId, bool isMusicDirector,
                                                 MusicDirectorLocalStore &store, LocalSetlistRecord record,
                                                 MusicDirectorRemoteRepository *remote, QObject *parent)
    : QObject(parent)
    , m_accountId(std::move(accountId))
    , m_isMusicDirector(isMusicDirector)
    , m_store(store)
    , m_record(std::move(record))
    , m_remote(remote)
    , m_flushes(new SerialWork([this] { return flushPending(); }, this))
{
}

// The task is not awaited, which is possible because endSubscription() uses no member after its
// first suspension. After dispose() there is no subscription left and the call does nothing.
MusicDirectorController::~MusicDirectorController()
{
    endSubscription();
}

std::optional<SharedPerformanceOverride> MusicDirectorController::overrideFor(const QString &itemLocalId) const
{
    const auto found = m_overrides.constFind(itemLocalId);
    return found == m_overrides.constEnd() ? std::nullopt : std::optional(*found);
}

QList<ParkedChange> MusicDirectorController::parkedUpdates() const
{
    if (m_disposed)
        return {};
    return m_store.parkedUpdates(m_record.setlist.id());
}

// Safe to call again after a failure, since each run ends the old subscription before it joins a
// new one. Failures are recorded and end in the retrying status; they are not thrown to the
// caller.
QCoro::Task<void> MusicDirectorController::initialize()
{
    // A retry while a start is under way joins it.
    if (m_initializing || m_disposed)
        co_return;
    QPointer<MusicDirectorController> self(this);
    m_initializing = true;
    const QString setlistId = m_record.setlist.id();
    try {
        if (m_isMusicDirector)
            m_record = m_store.ensureServerIds(m_record);
        // Stored values go in first and the director's queued changes on top, so the view shows
        // the unsent ones. Parked changes are skipped, which leaves the stored value visible for
        // those items.
        for (const SharedPerformanceOverride &stored : m_store.listOverrides(setlistId))
            m_overrides.insert(stored.setlistItemLocalId, stored);
        if (m_isMusicDirector) {
            for (const PendingOverrideUpdate &pending : m_store.pendingUpdateRows(setlistId)) {
                if (pending.parked)
                    continue;
                m_overrides.insert(pending.change.setlistItemLocalId, pending.change);
                m_unsent.insert(pending.change.setlistItemLocalId);
            }
        }
    } catch (const std::exception &error) {
        // The local state could not be read: the view plays without it.
        recordHandledError(error, QStringLiteral("music-director-initialize"));
        m_initializing = false;
        setStatus(MusicDirectorSyncStatus::retrying);
        co_return;
    }
    // The local state is shown before the network is touched, so the view has content even when
    // the server cannot be reached.
    notify();
    if (!m_remote || m_record.itemServerIds.isEmpty()) {
        m_initializing = false;
        co_return;
    }
    setStatus(MusicDirectorSyncStatus::syncing);
    bool failed = false;
    try {
        if (m_isMusicDirector) {
            // This device's copy goes up only when it was changed here since
            // it last reached the server (a queued publication), or when the
            // server does not have the setlist yet; a newer copy on the
            // server is never replaced by an unchanged older one.
            bool publish = m_store.hasPendingSetlistPublication(setlistId);
            // A queued publication needs no lookup. Otherwise the server is asked, and an empty
            // answer means that it does not have the setlist.
            if (!publish && m_record.serverId) {
                auto lookup = m_remote->fetchSetlistUpdatedAt(*m_record.serverId);
                const std::optional<Timestamp> onServer = co_await std::move(lookup);
                if (!self)
                    co_return;
                publish = !onServer.has_value();
            }
            if (publish) {
                auto publication = m_remote->publishSetlist(m_record);
                co_await std::move(publication);
                if (!self)
                    co_return;
            }
        }
        // A disposed controller still exists, so the pointer check above does not notice it and
        // this second test is needed.
        if (m_disposed) {
            m_initializing = false;
            co_return;
        }
        // The old feed is gone before the new one (of the same name) is joined.
        auto ending = endSubscription();
        co_await std::move(ending);
        if (!self)
            co_return;
        if (m_disposed) {
            m_initializing = false;
            co_return;
        }
        // Live changes are held back until the fetched values are in. Joining before fetching
        // leaves no gap in which a change could be missed. If the fetch brings version 4 while
        // version 5 arrives live, 4 is accepted first and 5 after it.
        m_holdLive = true;
        m_held.clear();
        // Named, not temporaries inside the co_await: GCC 12 may destroy those twice.
        std::function<void(const SharedPerformanceOverride &)> onChange = [self](const SharedPerformanceOverride &value) {
            if (self)
                self->onLiveChange(value);
        };
        auto joining = m_remote->subscribe(m_record.itemServerIds, std::move(onChange));
        MusicDirectorRemoteRepository::Unsubscribe unsubscribe = co_await std::move(joining);
        // The unsubscribe function is a local variable here, so the feed can be left even when the
        // controller itself is gone.
        if (!self || m_disposed) {
            unsubscribe(); // left to finish by itself
            if (self)
                m_initializing = false;
            co_return;
        }
        m_unsubscribe = std::move(unsubscribe);
        auto fetching = m_remote->fetchOverrides(m_record.itemServerIds);
        const QList<SharedPerformanceOverride> fetched = co_await std::move(fetching);
        if (!self)
            co_return;
        for (const SharedPerformanceOverride &value : fetched)
            accept(value);
        // Holding ends before the replay. The exchange empties the list, so the second replay
        // further down does not apply the same values again.
        m_holdLive = false;
        for (const SharedPerformanceOverride &value : std::exchange(m_held, {}))
            accept(value);
        // By now accept() has handed the server's values to the store, so queued changes are sent
        // after that and not before.
        if (m_isMusicDirector) {
            auto flushed = m_flushes->request();
            co_await std::move(flushed);
            if (!self)
                co_return;
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        recordHandledError(error, QStringLiteral("music-director-initialize"));
        failed = true;
    }
    // This matters after a failure: a feed that was joined before the fetch failed stays joined,
    // and its changes would pile up unseen if holding went on.
    m_holdLive = false;
    for (const SharedPerformanceOverride &value : std::exchange(m_held, {}))
        accept(value);
    m_initializing = false;
    // A failed send does not throw out of flushPending(); it is reported through
    // m_lastFlushFailed, so both signs have to be tested.
    if (failed || (m_isMusicDirector && m_lastFlushFailed))
        setStatus(MusicDirectorSyncStatus::retrying);
    else
        setStatus(MusicDirectorSyncStatus::synced);
}

// Replaces all three shared values of an item, so an absent argument clears that value. The
// parameters are taken by value because the coroutine can outlive the caller's variables. Errors
// thrown here reach the caller when the task is awaited.
QCoro::Task<void> MusicDirectorController::update(QString itemLocalId, std::optional<QString> performanceKey,
                                                  std::optional<int> sharedCapo, std::optional<QString> sharedNote)
{
    if (!m_isMusicDirector)
        throw StateError(QStringLiteral("Only music directors can update state."));
    if (m_disposed)
        co_return;
    const QString serverId = m_record.itemServerIds.value(itemLocalId);
    if (serverId.isEmpty())
        throw StateError(QStringLiteral("The setlist item has no server id yet."));
    // The change carries the version it is based on, or 0 when the item has no override yet.
    const std::optional<SharedPerformanceOverride> current = overrideFor(itemLocalId);
    SharedPerformanceOverride change{
        .setlistItemLocalId = itemLocalId,
        .setlistItemServerId = serverId,
        .performanceKey = presentText(performanceKey),
        .sharedCapo = sharedCapo,
        .sharedNote = presentText(sharedNote),
        .stateVersion = current ? current->stateVersion : 0,
        .updatedBy = m_accountId,
        .updatedAt = Timestamp::now(),
    };
    // 0 and 12 are both accepted, while -1 and 13 are refused. The test comes before anything is
    // queued or shown.
    if (change.sharedCapo && (*change.sharedCapo < 0 || *change.sharedCapo > 12))
        throw RangeError(QStringLiteral("sharedCapo"));
    // The store comes first: if queueing throws, the view does not show a change that was never
    // kept.
    m_store.queueUpdate(change);
    m_overrides.insert(itemLocalId, change);
    m_unsent.insert(itemLocalId);
    notify();
    if (!m_remote)
        co_return;
    auto flushed = m_flushes->request();
    co_await std::move(flushed);
}

// Sends the queued changes one after another, each item at most once per round, which also makes
// the loop end. A permanent refusal parks the item and the round goes on; another failure ends the
// round with the rest still queued.
QCoro::Task<void> MusicDirectorController::flushPending()
{
    if (!m_remote || m_disposed)
        co_return;
    QPointer<MusicDirectorController> self(this);
    const QString setlistId = m_record.setlist.id();
    m_lastFlushFailed = false;
    // Rows are read again before each send, so a change queued meanwhile is
    // sent in its newest form; an item already sent in this round waits for
    // the next round, which its update() asked for.
    QSet<QString> sent;
    while (true) {
        std::optional<PendingOverrideUpdate> next;
        for (const PendingOverrideUpdate &row : m_store.pendingUpdateRows(setlistId)) {
            if (!row.parked && !sent.contains(row.change.setlistItemLocalId)) {
                next = row;
                break;
            }
        }
        if (!next)
            co_return;
        const QString item = next->change.setlistItemLocalId;
        sent.insert(item);
        // The failure is kept and handled after the check below, because success and failure both
        // touch members and the controller may be gone by then.
        std::exception_ptr failure;
        std::optional<OverrideUpdateResult> result;
        try {
            auto sending = m_remote->updateOverride(next->change);
            result = co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || m_disposed)
            co_return;
        if (result) {
            const bool removed = m_store.completeUpdate(*next, result->override, result->applied);
            // Nothing newer is queued for the item, so the server's answer is shown, whether or
            // not it applied the change.
            if (removed) {
                m_unsent.remove(item);
                m_overrides.insert(item, result->override);
            } else if (result->applied) {
                // A newer change of the item is still to go, now based on this version.
                auto shown = m_overrides.find(item);
                // Say the shown change was based on version 4 and the server made it 5. With 5
                // noted here, accept() ignores the live echo of version 5, which would otherwise
                // replace the director's newer text.
                if (shown != m_overrides.end())
                    shown->stateVersion = result->override.stateVersion;
            }
            // While initialize() is running, it sets the final status itself.
            if (m_status != MusicDirectorSyncStatus::synced && !m_initializing)
                setStatus(MusicDirectorSyncStatus::synced);
            notify();
            continue;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            recordHandledError(error, QStringLiteral("music-director-update"));
            if (isRefusedForGood(error)) {
                // Never accepted as it is: kept with its reason, the rest go on.
                m_store.parkUpdate(item, errorText(error));
                // The item no longer counts as unsent and its shown value is dropped. The stored
                // override takes its place if there is one; if not, the item is left without an
                // override.
                m_unsent.remove(item);
                m_overrides.remove(item);
                for (const SharedPerformanceOverride &stored : m_store.listOverrides(setlistId)) {
                    if (stored.setlistItemLocalId == item)
                        m_overrides.insert(item, stored);
                }
                notify();
                continue;
            }
            // The row is not parked, so a later round picks it up again.
            m_store.failUpdate(item, errorText(error));
            m_lastFlushFailed = true;
            setStatus(MusicDirectorSyncStatus::retrying);
            co_return;
        }
    }
}

void MusicDirectorController::onLiveChange(const SharedPerformanceOverride &value)
{
    if (m_disposed)
        return;
    if (m_holdLive) {
        m_held.append(value);
        return;
    }
    accept(value);
}

// Gives the value to the store in any case, then decides whether it is shown. A store failure is
// recorded and does not keep the value from the view.
void MusicDirectorController::accept(const SharedPerformanceOverride &value)
{
    if (m_disposed)
        return;
    try {
        m_store.reconcile(value);
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("music-director-reconcile"));
    }
    const auto current = m_overrides.constFind(value.setlistItemLocalId);
    if (current != m_overrides.constEnd()) {
        // The director's unsent change stays shown over the version it is based on.
        if (m_unsent.contains(value.setlistItemLocalId) && value.stateVersion <= current->stateVersion)
            return;
        // Without an unsent change, the same version with different content is still taken over;
        // an older version or an identical value is not, which also saves a needless changed
        // signal.
        if (value.stateVersion < current->stateVersion || value == *current)
            return;
    }
    m_overrides.insert(value.setlistItemLocalId, value);
    notify();
}

void MusicDirectorController::setStatus(MusicDirectorSyncStatus status)
{
    if (status == m_status)
        return;
    m_status = status;
    BetaDiagnostics::instance().record(QStringLiteral("sync"), QStringLiteral("music-director"), toName(status));
    notify();
}

void MusicDirectorController::notify()
{
    if (!m_disposed)
        emit changed();
}

QCoro::Task<void> MusicDirectorController::endSubscription()
{
    if (!m_unsubscribe)
        co_return;
    // Moving the function out first means a second call finds nothing to end, and the rest of the
    // coroutine works on its own copy.
    auto unsubscribe = std::exchange(m_unsubscribe, {});
    try {
        auto ending = unsubscribe();
        co_await std::move(ending);
    } catch (const std::exception &error) {
        // Leaving a feed that is gone anyway changes nothing here.
        recordHandledError(error, QStringLiteral("music-director-unsubscribe"));
    }
}

// Stops the controller without deleting it; calling it twice is harmless. The flag is set first,
// so coroutines that resume later and live changes that still arrive find it and stop.
// Disconnecting then drops all receivers of changed().
void MusicDirectorController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    endSubscription();
    disconnect(this, &MusicDirectorController::changed, nullptr, nullptr);
}

} // namespace marvola

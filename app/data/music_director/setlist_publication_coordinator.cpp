/*
 * Sends queued setlists to the server one at a time, with the local store holding what is still to
 * go. Queueing writes to the store and then asks for a round; one SerialWork per organization
 * keeps its rounds from overlapping. Within a round each entry ends as completed, parked or failed
 * in the store, unless the coordinator is destroyed meanwhile.
 */
#include "app/data/music_director/setlist_publication_coordinator.h"

#include "app/core/errors/user_facing_error.h"
#include "app/data/music_director/serial_work.h"
#include "core/base/errors.h"

namespace marvola {

const QString SetlistPublicationCoordinator::roleCannotPublish =
    QStringLiteral("Your role in this workspace cannot share setlists.");

namespace {

QString errorText(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const Error *>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

} // namespace

SetlistPublicationCoordinator::SetlistPublicationCoordinator(LocalSetlistRepository &setlists,
                                                             MusicDirectorLocalStore &store,
                                                             MusicDirectorRemoteRepository &remote, RoleLookup roleOf)
    : m_setlists(setlists)
    , m_store(store)
    , m_remote(remote)
    , m_roleOf(std::move(roleOf))
{
}

SetlistPublicationCoordinator::~SetlistPublicationCoordinator()
{
    *m_alive = false;
}

QCoro::Task<void> SetlistPublicationCoordinator::queueAndSynchronize(QString setlistLocalId)
{
    const std::optional<LocalSetlistRecord> record = m_setlists.getById(setlistLocalId);
    if (!record)
        co_return;
    // Queued before the round is requested: if a round is already running, the one that follows
    // reads the queue again and finds this entry.
    m_store.queueSetlistPublication(setlistLocalId);
    const QString organizationId = record->setlist.organizationId();
    auto round = synchronizeOrganization(organizationId);
    co_await std::move(round);
}

QCoro::Task<void> SetlistPublicationCoordinator::synchronizeOrganization(QString organizationId)
{
    // A new organization gets a null entry here, which the reference then fills. The SerialWork is
    // a child of m_rounds, so it lives as long as the coordinator.
    SerialWork *&rounds = m_roundsByOrganization[organizationId];
    if (!rounds)
        rounds = new SerialWork([this, organizationId] { return publishQueue(organizationId); }, &m_rounds);
    auto round = rounds->request();
    co_await std::move(round);
}

QList<ParkedChange> SetlistPublicationCoordinator::parkedPublications(const QString &organizationId)
{
    return m_store.parkedSetlistPublications(organizationId);
}

QCoro::Task<void> SetlistPublicationCoordinator::publishQueue(QString organizationId)
{
    // An unknown role does not hold anything back: the server decides then, and its permanent
    // refusal parks the entry in the catch below.
    const std::optional<OrganizationRole> role = m_roleOf ? m_roleOf(organizationId) : std::nullopt;
    const bool mayPublish = !role || RolePermissions::canTriggerSetlistPublication(role);
    // The program may close while a publication is on its way: nothing of
    // this coordinator may be touched after that.
    const std::shared_ptr<bool> alive = m_alive;
    for (const PendingSetlistPublication &entry : m_store.pendingSetlistPublicationEntries(organizationId)) {
        const QString setlistId = entry.setlistLocalId;
        try {
            const std::optional<LocalSetlistRecord> record = m_setlists.getById(setlistId);
            if (record && !mayPublish) {
                m_store.parkSetlistPublication(setlistId, roleCannotPublish);
                continue;
            }
            // A setlist that no longer exists here has nothing to send, so its entry goes straight
            // to completion, whatever the role.
            if (record) {
                const LocalSetlistRecord withIds = m_store.ensureServerIds(*record);
                auto publication = m_remote.publishSetlist(withIds);
                co_await std::move(publication);
                if (!*alive)
                    co_return;
            }
            // A change made while it was going out keeps it queued.
            m_store.completeSetlistPublication(setlistId, entry.queuedAt);
        } catch (const std::exception &error) {
            // Checked before anything else, as m_store is reached through this object.
            if (!*alive)
                co_return;
            recordHandledError(error, QStringLiteral("setlist-publication"));
            if (isRefusedForGood(error)) {
                m_store.parkSetlistPublication(setlistId, errorText(error));
                continue;
            }
            m_store.failSetlistPublication(setlistId, errorText(error));
            // Reaches the waiting callers through SerialWork; the entries behind this one stay
            // queued for a later round.
            throw;
        }
    }
}

} // namespace marvola

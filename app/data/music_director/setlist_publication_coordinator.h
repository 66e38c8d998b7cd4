#pragma once

// Keeps the queue of setlists waiting to be published and publishes an
// organization's queue in order. A publication refused for good (a role that
// cannot write setlists, or the server's permanent refusal) is parked with
// its reason and skipped, so that the ones behind it still go; it is tried
// again once the setlist is changed and queued anew. Any other failure stops
// the round and is passed on; the setlist stays queued with its error.

#include "app/core/organization_role.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/data/music_director/music_director_local_store.h"
#include "app/data/music_director/music_director_remote_repository.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

namespace marvola {

class SerialWork;

class SetlistPublicationCoordinator {
public:
    // The account's role in a workspace, or none when it is not known.
    using RoleLookup = std::function<std::optional<OrganizationRole>(const QString &organizationId)>;

    SetlistPublicationCoordinator(LocalSetlistRepository &setlists, MusicDirectorLocalStore &store,
                                  MusicDirectorRemoteRepository &remote, RoleLookup roleOf = {});
    ~SetlistPublicationCoordinator();

    // Queues the setlist (if it exists here) and publishes its organization's queue.
    QCoro::Task<void> queueAndSynchronize(QString setlistLocalId);
    // Publishes the organization's queue; a round asked for while one runs
    // follows it. Fails with the first publication error that is not parked.
    QCoro::Task<void> synchronizeOrganization(QString organizationId);
    // The organization's publications parked with their reasons.
    QList<ParkedChange> parkedPublications(const QString &organizationId);

    static const QString roleCannotPublish;

private:
    QCoro::Task<void> publishQueue(QString organizationId);

    LocalSetlistRepository &m_setlists;
    MusicDirectorLocalStore &m_store;
    MusicDirectorRemoteRepository &m_remote;
    RoleLookup m_roleOf;
    QObject m_rounds; // owns one SerialWork per organization
    QHash<QString, SerialWork *> m_roundsByOrganization;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace marvola

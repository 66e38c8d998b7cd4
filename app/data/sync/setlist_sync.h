#pragma once

// The pull side of setlist sync: the organization's setlists from the
// backend, merged into the local tables together with the song revisions
// their items need. Publication is not part of this.

#include "core/base/timestamp.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QList>

namespace marvola {

class BackendClient;
class SongbookDatabase;

class SetlistSyncRemoteRepository {
public:
    virtual ~SetlistSyncRemoteRepository() = default;
    // The organization's setlist snapshots, each a JSON object.
    virtual QCoro::Task<QList<nlohmann::json>> pullOrganization(QString organizationId) = 0;
};

class SupabaseSetlistSyncRepository final : public SetlistSyncRemoteRepository {
public:
    explicit SupabaseSetlistSyncRepository(BackendClient &client) : m_client(client) {}

    QCoro::Task<QList<nlohmann::json>> pullOrganization(QString organizationId) override;

private:
    BackendClient &m_client;
};

class SetlistSyncLocalStore {
public:
    explicit SetlistSyncLocalStore(SongbookDatabase &database) : m_database(database) {}

    // Merges every snapshot in one transaction: malformed data keeps nothing
    // of the organization's pull. Setlists the server no longer lists stay.
    void pullOrganization(const QString &organizationId, const QList<nlohmann::json> &snapshots, Timestamp now);

private:
    void mergeSetlist(const QString &organizationId, const nlohmann::json &snapshot, const QString &now);
    // The local id of the item's revision, inserting it from the item's revision object when missing.
    QString ensureRevision(const nlohmann::json &item, const QString &songLocalId);
    void advanceDraft(const QString &setlistLocalId);

    SongbookDatabase &m_database;
};

} // namespace marvola

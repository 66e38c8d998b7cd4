#pragma once

// The backend side of song sync: the two RPCs, and the gateway through which
// the sync engine pushes song and revision operations.

#include "app/data/sync/sync_engine.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>
#include <optional>

namespace marvola {

class BackendClient;

class SongSyncRemoteRepository {
public:
    virtual ~SongSyncRemoteRepository() = default;
    // The organization's song snapshots, each a JSON object.
    virtual QCoro::Task<QList<nlohmann::json>> pullOrganization(QString organizationId) = 0;
    // Sends one operation; a conflict answer carries the server's snapshot.
    virtual QCoro::Task<SyncApplyResult> apply(SyncOperation operation) = 0;
};

class SupabaseSongSyncRepository final : public SongSyncRemoteRepository {
public:
    explicit SupabaseSongSyncRepository(BackendClient &client) : m_client(client) {}

    QCoro::Task<QList<nlohmann::json>> pullOrganization(QString organizationId) override;
    QCoro::Task<SyncApplyResult> apply(SyncOperation operation) override;

    // A payload text as a JSON object; anything else is a FormatError.
    static nlohmann::json decodeSyncObject(const QString &text);

private:
    BackendClient &m_client;
};

// Pushes "song" and "song_revision" operations. Trashing a song that never
// reached the server is answered here, without a call.
class SongSyncRemoteGateway final : public SyncRemoteGateway {
public:
    // A song's server id as the device knows it now, by its local id.
    using ServerIdLookup = std::function<std::optional<QString>(const QString &songLocalId)>;

    explicit SongSyncRemoteGateway(SongSyncRemoteRepository &repository, ServerIdLookup serverIdOf = {})
        : m_repository(repository)
        , m_serverIdOf(std::move(serverIdOf))
    {
    }

    QCoro::Task<SyncApplyResult> apply(const SyncOperation &operation) override;

private:
    SongSyncRemoteRepository &m_repository;
    ServerIdLookup m_serverIdOf;
};

// Checks that an RPC answered a JSON array of objects; `name` goes into the messages.
QList<nlohmann::json> objectListAnswer(const nlohmann::json &answer, const QString &name);

} // namespace marvola

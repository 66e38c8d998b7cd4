#pragma once

// The music director's backend calls over the backend client: table writes
// for a setlist's publication, the table and live feed of the shared
// overrides, and the RPC "update_shared_setlist_override".

#include "app/data/music_director/music_director_remote_repository.h"
#include "app/data/remote/backend_client.h"

#include <chrono>

namespace marvola {

class MusicDirectorLocalStore;

// One row of "shared_setlist_overrides" for the item with `itemLocalId`.
SharedPerformanceOverride readOverrideRow(const Json &row, const QString &itemLocalId);

class SupabaseMusicDirectorRepository final : public MusicDirectorRemoteRepository {
public:
    SupabaseMusicDirectorRepository(BackendClient &client, MusicDirectorLocalStore &store);

    QCoro::Task<void> publishSetlist(LocalSetlistRecord record) override;
    QCoro::Task<std::optional<Timestamp>> fetchSetlistUpdatedAt(QString setlistServerId) override;
    QCoro::Task<QList<SharedPerformanceOverride>> fetchOverrides(QMap<QString, QString> itemServerIds) override;
    QCoro::Task<Unsubscribe> subscribe(QMap<QString, QString> itemServerIds,
                                                 std::function<void(const SharedPerformanceOverride &)> onChange) override;

    // How long joining the live feed may take before it counts as failed.
    static constexpr std::chrono::milliseconds joinTimeout{15000};
    QCoro::Task<OverrideUpdateResult> updateOverride(SharedPerformanceOverride pending) override;

private:
    BackendClient &m_client;
    MusicDirectorLocalStore &m_store;
};

} // namespace marvola

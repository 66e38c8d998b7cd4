#pragma once

// The backend side of annotation sync: the "annotations" table, through which
// the sync engine pushes annotation operations and each workspace's
// annotations are pulled.

#include "app/data/sync/sync_engine.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QList>

namespace marvola {

class BackendClient;
class SongbookDatabase;

class AnnotationSyncRemoteRepository : public SyncRemoteGateway {
public:
    // Every annotation of the organization the caller may see, each a JSON
    // object, newest first.
    virtual QCoro::Task<QList<nlohmann::json>> pullOrganization(QString organizationId) = 0;
};

class SupabaseAnnotationSyncRepository final : public AnnotationSyncRemoteRepository {
public:
    // The platform's default cap on the rows of one read.
    static constexpr qint64 defaultPageSize = 1000;

    SupabaseAnnotationSyncRepository(BackendClient &client, SongbookDatabase &database,
                                     qint64 pageSize = defaultPageSize);

    // Upserts the annotation (or marks it deleted) and answers the server's
    // row with the payload's local ids added. A deletion of a row the server
    // no longer has counts as applied: the answer is the deleted annotation
    // as the device sent it.
    QCoro::Task<SyncApplyResult> apply(const SyncOperation &operation) override;
    // Reads page after page: the server may cap a read below the page size,
    // so only an empty page, or one shorter than an earlier one, ends it.
    QCoro::Task<QList<nlohmann::json>> pullOrganization(QString organizationId) override;

private:
    std::optional<QString> revisionServerId(const QString &revisionLocalId);
    std::optional<QString> setlistItemServerId(const QString &itemLocalId);

    BackendClient &m_client;
    SongbookDatabase &m_database;
    qint64 m_pageSize;
};

} // namespace marvola

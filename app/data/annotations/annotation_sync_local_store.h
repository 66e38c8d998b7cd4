#pragma once

// Writes what the server says about annotations into the local table: the
// answers to pushed changes, the pulled rows of each workspace, and the
// removal of annotations of workspaces the account can no longer reach.
// Whatever the server answers replaces the local row (last write wins).

#include "app/data/sync/sync_operation.h"

#include <nlohmann/json.hpp>

#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

namespace marvola {

class SongbookDatabase;
class SqliteAnnotationRepository;

class AnnotationSyncLocalStore {
public:
    AnnotationSyncLocalStore(SongbookDatabase &database, SqliteAnnotationRepository &annotations);

    // The sync engine's callback. FormatError "Annotation sync response must be an object."
    void reconcile(const SyncOperation &operation, const std::optional<QString> &snapshotJson);
    // Merges the rows in order. A row that cannot be used (unknown kind,
    // failed validation, wrong types) is skipped; a row whose revision or
    // setlist item is not on this device waits for a later pull. Returns the
    // number of rows merged.
    int pullOrganization(const QList<nlohmann::json> &rows);
    // Deletes the annotations of every organization not listed (all with an
    // empty list), with the account's annotation operations for them.
    void cleanInaccessibleOrganizations(const QString &accountId, const QStringList &reachableOrganizationIds);

private:
    // False when the row was skipped on purpose.
    bool merge(const nlohmann::json &row);
    std::optional<QString> revisionLocalId(const QString &revisionServerId);

    SongbookDatabase &m_database;
    SqliteAnnotationRepository &m_annotations;
    QHash<QString, QString> m_revisionLocalIds; // server id → local id, within one pull
};

} // namespace marvola

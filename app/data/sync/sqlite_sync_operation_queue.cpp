/*
 * Keeps the sync operations of each account in SQLite and moves them through the states queued,
 * applying, applied and blocked. Operations are read in rowid order; nextReady picks the oldest
 * queued one whose parent, if it has one, is applied, and the mark methods record how the attempt
 * ended. A conflict adds a row in a second table while its operation is blocked, until
 * resolveConflict removes that row and releases the children. A cycle must call recoverInterrupted
 * before nextReady, which does not pick operations left in applying.
 */
#include "app/data/sync/sync_operation_queue.h"

#include "app/core/errors/user_facing_error.h"
#include "app/data/local/row_values.h"
#include "app/data/local/songbook_database.h"

namespace marvola {

namespace {

// %1 stands for the table alias; one arg call replaces every occurrence, so the same list serves
// queries with alias o and with alias child.
const QString operationColumns = QStringLiteral(
    "%1.mutation_id, %1.account_id, %1.entity_type, %1.entity_local_id, %1.mutation_kind, %1.conflict_policy, "
    "%1.parent_mutation_id, %1.payload_json, %1.base_server_updated_at, %1.created_at, %1.state, %1.attempt_count, "
    "%1.last_error");

SyncOperation operationFromRow(const SqlRows::Row &row)
{
    using namespace rows;
    // Checked first because the value is dereferenced below, and dereferencing an empty optional
    // is undefined.
    if (row.isNull(u"attempt_count"))
        throw FormatError(QStringLiteral("The stored operation has no attempt count."));
    return SyncOperation{
        .mutationId = requiredText(row, u"mutation_id"),
        .accountId = requiredText(row, u"account_id"),
        .entityType = requiredText(row, u"entity_type"),
        .entityLocalId = requiredText(row, u"entity_local_id"),
        .mutationKind = requiredEnum<SyncMutationKind>(row, u"mutation_kind", syncMutationKindFromName),
        .conflictPolicy = requiredEnum<SyncConflictPolicy>(row, u"conflict_policy", syncConflictPolicyFromName),
        .payloadJson = requiredText(row, u"payload_json"),
        .createdAt = requiredTime(row, u"created_at"),
        .parentMutationId = optionalText(row, u"parent_mutation_id"),
        .baseServerUpdatedAt = optionalTime(row, u"base_server_updated_at"),
        .state = requiredEnum<SyncOperationState>(row, u"state", syncOperationStateFromName),
        .attemptCount = *optionalInteger(row, u"attempt_count"),
        .lastError = optionalText(row, u"last_error"),
    };
}

} // namespace

void SqliteSyncOperationQueue::enqueue(const SyncOperation &op)
{
    using namespace rows;
    // Placeholders are bound by position, so the 13 values must follow the column order. OR IGNORE
    // skips a row that would break a uniqueness constraint: the stored row keeps its state and
    // attempt count, and the caller gets no error.
    m_database.execute(
        QStringLiteral("INSERT OR IGNORE INTO sync_operations (mutation_id, account_id, entity_type, entity_local_id, "
                       "mutation_kind, conflict_policy, parent_mutation_id, payload_json, base_server_updated_at, "
                       "created_at, state, attempt_count, last_error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {op.mutationId, op.accountId, op.entityType, op.entityLocalId, QString(toName(op.mutationKind)),
         QString(toName(op.conflictPolicy)), text(op.parentMutationId), op.payloadJson, time(op.baseServerUpdatedAt),
         time(op.createdAt), QString(toName(op.state)), op.attemptCount, text(op.lastError)});
}

// Operations are ordered by the table's rowid, the order of insertion: the
// order in which the user made the changes. The creation time is text whose
// fraction is cut to milliseconds when the microseconds are zero, so it does
// not sort in time order.
QList<SyncOperation> SqliteSyncOperationQueue::list(const QString &accountId)
{
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT %1 FROM sync_operations o WHERE o.account_id = ? ORDER BY o.rowid")
            .arg(operationColumns.arg(QStringLiteral("o"))),
        {accountId});
    return rows::readableRows(found, QStringLiteral("sync-queue-list"), operationFromRow);
}

QList<SyncOperation> SqliteSyncOperationQueue::listBlocked(const QString &accountId)
{
    // Operations blocked by a conflict are left out here, since listConflicts returns them with
    // both payloads.
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT %1 FROM sync_operations o WHERE o.account_id = ? AND o.state = 'blocked' "
                       "AND NOT EXISTS (SELECT 1 FROM sync_conflicts c WHERE c.mutation_id = o.mutation_id) "
                       "ORDER BY o.rowid")
            .arg(operationColumns.arg(QStringLiteral("o"))),
        {accountId});
    return rows::readableRows(found, QStringLiteral("sync-queue-list-blocked"), operationFromRow);
}

std::optional<SyncOperation> SqliteSyncOperationQueue::nextReady(const QString &accountId,
                                                                 const QSet<QString> &entityTypes)
{
    QVariantList parameters{accountId};
    QString typeFilter;
    // An empty set means no filter, so operations of every type are considered.
    if (!entityTypes.isEmpty()) {
        QStringList types(entityTypes.cbegin(), entityTypes.cend());
        types.sort(); // a stable statement text, so the prepared statement is reused
        QStringList placeholders;
        for (const QString &type : types) {
            placeholders << QStringLiteral("?");
            parameters << type;
        }
        // For song and song_revision this gives IN (?, ?), with the parameters account, song,
        // song_revision. The account is bound first because its placeholder stands before the
        // filter.
        typeFilter = QStringLiteral(" AND child.entity_type IN (%1)").arg(placeholders.join(QStringLiteral(", ")));
    }
    // The left join keeps operations without a parent. When a parent id is set but its row is
    // gone, parent.state is null and the comparison fails, so the child waits just as it does
    // behind a queued or blocked parent. Waiting children do not hold up later operations. The
    // row_id column lets a row be updated even when its mutation id cannot be read.
    const QString sql = QStringLiteral("SELECT child.rowid AS row_id, %1 FROM sync_operations child "
                                       "LEFT JOIN sync_operations parent ON parent.mutation_id = child.parent_mutation_id "
                                       "WHERE child.account_id = ? AND child.state = 'queued'%2 "
                                       "AND (child.parent_mutation_id IS NULL OR parent.state = 'applied') "
                                       "ORDER BY child.rowid LIMIT 1")
                            .arg(operationColumns.arg(QStringLiteral("child")), typeFilter);
    // Ends because each failed pass moves one row out of queued, so the next select cannot return
    // it again.
    while (true) {
        const SqlRows found = m_database.select(sql, parameters);
        if (found.isEmpty())
            return std::nullopt;
        try {
            return operationFromRow(found.front());
        } catch (const std::exception &error) {
            // An operation that cannot be read would stop the account's sync at
            // the head of the queue: park it and go on with the next one.
            recordHandledError(error, QStringLiteral("sync-queue-next"));
            // Taken here because inside the inner handler current_exception would be the SqlError.
            const std::exception_ptr unreadable = std::current_exception();
            const QVariant rowId = found.front().value(u"row_id");
            try {
                m_database.execute(QStringLiteral("UPDATE sync_operations SET state = 'blocked', last_error = ? "
                                                  "WHERE rowid = ?"),
                                   {unreadableError, rowId});
            } catch (const SqlError &) {
                // A row that cannot be parked would come back on each pass, so the original read
                // error goes to the caller instead.
                std::rethrow_exception(unreadable);
            }
        }
    }
}

void SqliteSyncOperationQueue::markApplying(const QString &mutationId)
{
    m_database.execute(QStringLiteral("UPDATE sync_operations SET state = 'applying', last_error = NULL WHERE mutation_id = ?"),
                       {mutationId});
}

void SqliteSyncOperationQueue::markApplied(const QString &mutationId)
{
    // The row is kept, because nextReady looks for the parent's applied state before it releases a
    // child.
    m_database.execute(QStringLiteral("UPDATE sync_operations SET state = 'applied', last_error = NULL WHERE mutation_id = ?"),
                       {mutationId});
}

void SqliteSyncOperationQueue::markRetry(const QString &mutationId, const QString &error)
{
    // Back in queued with its rowid unchanged, the operation keeps its place ahead of later ones.
    // The count is raised in SQL, so a stored 2 becomes 3 whatever the caller's copy holds.
    m_database.execute(QStringLiteral("UPDATE sync_operations SET state = 'queued', attempt_count = attempt_count + 1, "
                                      "last_error = ? WHERE mutation_id = ?"),
                       {error, mutationId});
}

void SqliteSyncOperationQueue::markBlocked(const QString &mutationId, const QString &reason)
{
    m_database.execute(QStringLiteral("UPDATE sync_operations SET state = 'blocked', last_error = ? WHERE mutation_id = ?"),
                       {reason, mutationId});
}

void SqliteSyncOperationQueue::preserveConflict(Timestamp detectedAt, const SyncOperation &operation,
                                                const QString &remotePayloadJson)
{
    // Both writes share a transaction because a blocked operation without its conflict row would
    // show up in listBlocked, and a conflict row beside an operation that is not blocked would
    // describe one that may be sent again.
    m_database.transaction([&] {
        m_database.execute(
            QStringLiteral("INSERT OR REPLACE INTO sync_conflicts (mutation_id, entity_type, entity_local_id, "
                           "local_payload_json, remote_payload_json, detected_at) VALUES (?, ?, ?, ?, ?, ?)"),
            {operation.mutationId, operation.entityType, operation.entityLocalId, operation.payloadJson,
             remotePayloadJson, rows::time(detectedAt)});
        m_database.execute(
            QStringLiteral("UPDATE sync_operations SET state = 'blocked', last_error = NULL WHERE mutation_id = ?"),
            {operation.mutationId});
    });
}

void SqliteSyncOperationQueue::resolveConflict(const QString &mutationId)
{
    // Applied here means settled: the operation is not sent again, and its children become ready.
    m_database.transaction([&] {
        m_database.execute(QStringLiteral("DELETE FROM sync_conflicts WHERE mutation_id = ?"), {mutationId});
        m_database.execute(
            QStringLiteral("UPDATE sync_operations SET state = 'applied', last_error = NULL WHERE mutation_id = ?"),
            {mutationId});
    });
}

QList<SyncConflict> SqliteSyncOperationQueue::listConflicts(const QString &accountId)
{
    using namespace rows;
    // The join supplies the account, which preserveConflict does not write into the conflict row;
    // a conflict without its operation is therefore not listed. The mutation id decides the order
    // of equal detection times.
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT c.mutation_id, c.entity_type, c.entity_local_id, c.local_payload_json, "
                       "c.remote_payload_json, c.detected_at FROM sync_conflicts c "
                       "JOIN sync_operations o ON o.mutation_id = c.mutation_id WHERE o.account_id = ? "
                       "ORDER BY c.detected_at, c.mutation_id"),
        {accountId});
    QList<SyncConflict> conflicts;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const SqlRows::Row row = found.at(i);
        conflicts.append({requiredText(row, u"mutation_id"), requiredText(row, u"entity_type"),
                          requiredText(row, u"entity_local_id"), requiredText(row, u"local_payload_json"),
                          requiredText(row, u"remote_payload_json"), requiredTime(row, u"detected_at")});
    }
    return conflicts;
}

void SqliteSyncOperationQueue::recoverInterrupted(const QString &accountId)
{
    // The backend may already have applied such an operation, so it can be sent twice with the
    // same mutation id. The attempt count stays as it is. Run this only while no cycle of the
    // account awaits an answer, or the operation in flight would be queued again.
    m_database.execute(QStringLiteral("UPDATE sync_operations SET state = 'queued', last_error = ? "
                                      "WHERE account_id = ? AND state = 'applying'"),
                       {interruptedError, accountId});
}

} // namespace marvola

#pragma once

#include "app/data/sync/sync_operation_queue.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace marvola {

// Sends one operation to the backend.
class SyncRemoteGateway {
public:
    virtual ~SyncRemoteGateway() = default;
    // Throws when the operation could not be delivered.
    virtual QCoro::Task<SyncApplyResult> apply(const SyncOperation &operation) = 0;
};

// One push cycle: hands ready operations to the gateway, one at a time and in
// order, until none is left or one fails. Created afresh for each cycle.
class SyncEngine {
public:
    // Writes the server's answer back into the local tables.
    using Reconcile = std::function<QCoro::Task<void>(const SyncOperation &, const std::optional<QString> &snapshot)>;

    SyncEngine(SyncOperationQueue &queue, SyncRemoteGateway &gateway, Reconcile reconcile, QSet<QString> entityTypes);

    // A failed operation is marked for retry and ends the cycle quietly; only
    // failures of the queue itself reach the caller.
    QCoro::Task<void> synchronize(QString accountId);

private:
    SyncOperationQueue &m_queue;
    SyncRemoteGateway &m_gateway;
    Reconcile m_reconcile;
    QSet<QString> m_entityTypes;
};

} // namespace marvola

#pragma once

#include "app/data/sync/sync_operation_queue.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>

namespace marvola {

// Sends one operation to the backend.
class SyncRemoteGateway {
public:
    virtual ~SyncRemoteGateway() = default;
    // Throws when the operation could not be delivered.
    virtual QCoro::Task<SyncApplyResult> apply(const SyncOperation &operation) = 0;
};

// True for a refusal that sending the same operation again cannot change: the
// backend denied the permission or found the data invalid. Network failures,
// time-outs, server errors and expired sessions are worth retrying.
bool isPermanentSyncRefusal(const std::exception &error);

// How long to wait before trying again an operation that has failed
// `attemptCount` times: 2 s, doubling with each failure, at most 5 minutes.
std::chrono::milliseconds syncRetryDelay(int attemptCount);

// What one cycle did, so that its coordinator can schedule the next one.
struct SyncCycleOutcome {
    // An operation that failed and is to be tried again after `delay`.
    struct Retry {
        QString mutationId;
        int attemptCount = 0; // failed attempts so far, this one included
        std::chrono::milliseconds delay{0};
        QString error;

        friend bool operator==(const Retry &, const Retry &) = default;
    };

    int applied = 0;
    int conflicts = 0; // blocked with a conflict for the user to resolve
    int refused = 0;   // blocked for good with the server's reason
    std::optional<Retry> retry;

    friend bool operator==(const SyncCycleOutcome &, const SyncCycleOutcome &) = default;
};

// One push cycle: hands ready operations to the gateway, one at a time and in
// order, until none is left or one fails. Created afresh for each cycle.
class SyncEngine {
public:
    // Writes the server's answer back into the local tables.
    using Reconcile = std::function<QCoro::Task<void>(const SyncOperation &, const std::optional<QString> &snapshot)>;

    SyncEngine(SyncOperationQueue &queue, SyncRemoteGateway &gateway, Reconcile reconcile, QSet<QString> entityTypes);

    // An operation the server refuses for good is parked as blocked with the
    // reason and the cycle goes on. Any other failure marks the operation for
    // retry and ends the cycle quietly, saying when to try again. Only
    // failures of the queue itself reach the caller.
    QCoro::Task<SyncCycleOutcome> synchronize(QString accountId);

    // Asked after every answer from the gateway: when it says true, the owner
    // of the queue is gone (the program is closing) and the cycle ends without
    // touching anything. The operation stays applying and is recovered at the
    // next start.
    void setAbandoned(std::function<bool()> abandoned) { m_abandoned = std::move(abandoned); }

private:
    SyncOperationQueue &m_queue;
    SyncRemoteGateway &m_gateway;
    Reconcile m_reconcile;
    QSet<QString> m_entityTypes;
    std::function<bool()> m_abandoned;
};

} // namespace marvola

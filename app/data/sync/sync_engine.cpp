#include "app/data/sync/sync_engine.h"

#include <exception>

namespace marvola {

namespace {

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

SyncEngine::SyncEngine(SyncOperationQueue &queue, SyncRemoteGateway &gateway, Reconcile reconcile,
                       QSet<QString> entityTypes)
    : m_queue(queue)
    , m_gateway(gateway)
    , m_reconcile(std::move(reconcile))
    , m_entityTypes(std::move(entityTypes))
{
}

QCoro::Task<void> SyncEngine::synchronize(QString accountId)
{
    m_queue.recoverInterrupted(accountId);
    while (true) {
        const std::optional<SyncOperation> next = m_queue.nextReady(accountId, m_entityTypes);
        if (!next)
            co_return;
        const SyncOperation operation = *next;
        m_queue.markApplying(operation.mutationId);

        std::exception_ptr failure;
        try {
            const SyncApplyResult result = co_await m_gateway.apply(operation);
            if (result.conflictPayloadJson && operation.conflictPolicy == SyncConflictPolicy::preserveBoth) {
                m_queue.preserveConflict(Timestamp::now(), operation, *result.conflictPayloadJson);
                continue;
            }
            const std::optional<QString> snapshot =
                result.appliedPayloadJson ? result.appliedPayloadJson : result.conflictPayloadJson;
            co_await m_reconcile(operation, snapshot);
            m_queue.markApplied(operation.mutationId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The operation stays at the head of the queue for the next cycle.
            m_queue.markRetry(operation.mutationId, describe(failure));
            co_return;
        }
    }
}

} // namespace marvola

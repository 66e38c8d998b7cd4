/*
 * Pushes an account's queued operations to the backend one after another. Each pass takes the next
 * ready operation, marks it applying and sends it through the gateway, then either stores a
 * conflict or reconciles the server's snapshot and marks the operation applied. A failure is
 * sorted by where it arose and what it was: a permanent refusal blocks the operation and the loop
 * goes on, while another failure queues it again and ends the cycle with a retry delay.
 */
#include "app/data/sync/sync_engine.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/errors/backend_errors.h"

#include <QSet>

#include <algorithm>

namespace marvola {

namespace {

QString describe(std::exception_ptr error)
{
    // Rethrowing is how the stored error's type is learned. Handlers are tried in order, so the
    // backend's types come before the general ones. A DatabaseError "denied" with code 42501 reads
    // "denied (42501)".
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError &e) {
        return e.code() ? QStringLiteral("%1 (%2)").arg(e.message(), *e.code()) : e.message();
    } catch (const AuthError &e) {
        return e.statusCode() ? QStringLiteral("%1 (HTTP %2)").arg(e.message()).arg(*e.statusCode()) : e.message();
    } catch (const Error &e) {
        // The plain sentence, as the sync panel shows it ("The annotated revision ...").
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool isPermanent(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isPermanentSyncRefusal(e);
    } catch (...) {
        return false;
    }
}

void recordRefusal(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        std::optional<QString> code;
        if (const auto *database = dynamic_cast<const DatabaseError *>(&e))
            code = database->code();
        else if (const auto *auth = dynamic_cast<const AuthError *>(&e); auth && auth->statusCode())
            code = QString::number(*auth->statusCode());
        // The error's message is not passed on, just its type name and code.
        BetaDiagnostics::instance().record(QStringLiteral("sync"), QStringLiteral("sync-push"),
                                           QStringLiteral("refused"), BetaDiagnostics::errorTypeName(e), code);
    } catch (...) {
    }
}

} // namespace

bool isPermanentSyncRefusal(const std::exception &error)
{
    if (const auto *database = dynamic_cast<const DatabaseError *>(&error)) {
        if (!database->code())
            return false;
        // For example, 23505 is final, while 40001 is tried again.
        const QString &code = *database->code();
        // PostgreSQL classes 22 (data exception) and 23 (integrity constraint
        // violation), insufficient privilege, and an exception raised by a
        // function's own checks.
        return code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23"))
            || code == QLatin1String("42501") || code == QLatin1String("P0001");
    }
    // An absent status does not equal 403, so an AuthError without one is tried again.
    if (const auto *auth = dynamic_cast<const AuthError *>(&error))
        return auth->statusCode() == 403;
    return false;
}

std::chrono::milliseconds syncRetryDelay(int attemptCount)
{
    using namespace std::chrono;
    constexpr milliseconds first = seconds(2);
    constexpr milliseconds longest = minutes(5);
    const int doublings = std::clamp(attemptCount - 1, 0, 16); // 2 s << 8 is past the cap already
    // One failure waits 2 s and eight wait 256 s; nine would give 512 s and are cut to 300 s. A
    // count of zero waits 2 s as well.
    return std::min<milliseconds>(longest, first * (std::int64_t(1) << doublings));
}

SyncEngine::SyncEngine(SyncOperationQueue &queue, SyncRemoteGateway &gateway, Reconcile reconcile,
                       QSet<QString> entityTypes)
    : m_queue(queue)
    , m_gateway(gateway)
    , m_reconcile(std::move(reconcile))
    , m_entityTypes(std::move(entityTypes))
{
}

QCoro::Task<SyncCycleOutcome> SyncEngine::synchronize(QString accountId)
{
    SyncCycleOutcome outcome;
    m_queue.recoverInterrupted(accountId);
    while (true) {
        const std::optional<SyncOperation> next = m_queue.nextReady(accountId, m_entityTypes);
        if (!next)
            co_return outcome;
        const SyncOperation operation = *next;
        // Set before the send, so that a program stopped midway leaves a row that
        // recoverInterrupted can find.
        m_queue.markApplying(operation.mutationId);

        std::exception_ptr failure;
        // Raised only around the gateway call, so a reconcile that fails locally is retried even
        // when its error has a permanent code.
        bool refused = false;
        try {
            std::optional<SyncApplyResult> result;
            bool answered = false;
            try {
                result = co_await m_gateway.apply(operation);
                answered = true;
            } catch (...) {
                if (m_abandoned && m_abandoned())
                    co_return outcome;
                // Only the server's own answer can refuse an operation for good.
                refused = isPermanent(std::current_exception());
                throw;
            }
            if (answered && m_abandoned && m_abandoned())
                co_return outcome;
            // Under another policy a conflict falls through: the server's snapshot is reconciled
            // and the operation counts as applied.
            if (result->conflictPayloadJson && operation.conflictPolicy == SyncConflictPolicy::preserveBoth) {
                m_queue.preserveConflict(Timestamp::now(), operation, *result->conflictPayloadJson);
                ++outcome.conflicts;
                continue;
            }
            const std::optional<QString> snapshot =
                result->appliedPayloadJson ? result->appliedPayloadJson : result->conflictPayloadJson;
            co_await m_reconcile(operation, snapshot);
            if (m_abandoned && m_abandoned())
                co_return outcome;
            // Comes last because applied releases the children and rules out another send; when
            // reconciling fails, the operation must still be open to a retry.
            m_queue.markApplied(operation.mutationId);
            ++outcome.applied;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        if (refused) {
            // Sending it again cannot help; its children wait with it, the rest goes on.
            m_queue.markBlocked(operation.mutationId, describe(failure));
            recordRefusal(failure);
            ++outcome.refused;
            continue;
        }
        // The operation stays at the head of the queue for the next cycle.
        const QString error = describe(failure);
        m_queue.markRetry(operation.mutationId, error);
        // The copy was read before markRetry raised the stored count, so one is added here: a
        // stored 2 gives attempt 3 and a delay of 8 s.
        const int attempts = operation.attemptCount + 1;
        outcome.retry = SyncCycleOutcome::Retry{operation.mutationId, attempts, syncRetryDelay(attempts), error};
        co_return outcome;
    }
}

} // namespace marvola

/*
 * Feeds crashes and escaped exceptions into BetaDiagnostics. Two process-wide hooks record first
 * and then hand on to the handlers saved at installation, while guarded wraps a detached task so
 * that its exception ends in recordUncaughtException. Events from Qt messages and
 * recordFrameworkException share one tag; those from std::terminate and detached tasks share the
 * other.
 */
#include "app/core/diagnostics/crash_diagnostics.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "core/base/errors.h"

#include <QtGlobal>

#include <cstdio>

namespace marvola {

namespace {

const QString frameworkTag = QStringLiteral("qt-framework");
const QString dispatcherTag = QStringLiteral("platform-dispatcher");

QtMessageHandler previousMessageHandler = nullptr;
std::terminate_handler previousTerminate = nullptr;

// Stands in for a framework error that has no exception object.
class FrameworkMessage : public Error {
public:
    FrameworkMessage(QString message, bool fatal) : Error(std::move(message)), m_fatal(fatal) {}
    QLatin1String typeName() const noexcept override
    {
        return m_fatal ? QLatin1String("QtFatalMessage") : QLatin1String("QtCriticalMessage");
    }

private:
    bool m_fatal;
};

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only the type name reaches the log, so the message text stays out. Recording comes before
    // handing on because the program may end after a fatal message.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        BetaDiagnostics::instance().recordFailure(QStringLiteral("crash"), FrameworkMessage(message, type == QtFatalMsg),
                                                  frameworkTag);
    if (previousMessageHandler) {
        previousMessageHandler(type, context, message);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

void terminateHandler()
{
    recordUncaughtException(std::current_exception());
    if (previousTerminate)
        previousTerminate();
    // A terminate handler must not return, so abort covers a previous handler that is null or
    // comes back.
    std::abort();
}

QCoro::Task<void> guarded(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        recordUncaughtException(std::current_exception());
    }
}

} // namespace

void installBetaCrashDiagnostics()
{
    // A second installation would save messageHandler as its own predecessor, and each message
    // would then call it without end.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previousMessageHandler = qInstallMessageHandler(messageHandler);
    previousTerminate = std::set_terminate(terminateHandler);
}

void recordFrameworkException(const std::exception &error)
{
    BetaDiagnostics::instance().recordFailure(QStringLiteral("crash"), error, frameworkTag);
}

void recordUncaughtException(std::exception_ptr error)
{
    try {
        // The pointer is null when std::terminate ran with no exception in flight. Rethrowing
        // recovers the real type, so the catch blocks below can tell a std::exception from
        // anything else.
        if (error)
            std::rethrow_exception(error);
        BetaDiagnostics::instance().recordFailure(QStringLiteral("crash"), Error(QStringLiteral("terminate")),
                                                  dispatcherTag);
    } catch (const std::exception &caught) {
        BetaDiagnostics::instance().recordFailure(QStringLiteral("crash"), caught, dispatcherTag);
    } catch (...) {
        BetaDiagnostics::instance().recordFailure(QStringLiteral("crash"), Error(QStringLiteral("unknown")),
                                                  dispatcherTag);
    }
}

void runDetached(QCoro::Task<void> task)
{
    // Started eagerly; the wrapper owns the task until it finishes.
    guarded(std::move(task));
}

} // namespace marvola

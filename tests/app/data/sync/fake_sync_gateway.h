#pragma once

// A gateway for engine tests: acknowledges, conflicts, fails (with the error
// `raise` throws) or hangs until released, as the test scripts it, and
// remembers every delivery.

#include "app/core/errors/backend_errors.h"
#include "app/data/sync/sync_engine.h"

#include <QCoro/QCoroSignal>
#include <QObject>

#include <deque>
#include <functional>

class FakeSyncGateway : public QObject, public marvola::SyncRemoteGateway {
    Q_OBJECT

public:
    enum class Answer { acknowledge, conflict, fail, hang };

    // Answers used in order; when they run out, every call is acknowledged.
    std::deque<Answer> script;
    QStringList delivered; // mutation ids, one per call
    QStringList acknowledged;
    bool hanging = false;
    // What a scripted failure throws.
    std::function<void()> raise = [] { throw marvola::NetworkError(QStringLiteral("connection reset")); };

    QCoro::Task<marvola::SyncApplyResult> apply(const marvola::SyncOperation &operation) override
    {
        delivered << operation.mutationId;
        const Answer answer = script.empty() ? Answer::acknowledge : script.front();
        if (!script.empty())
            script.pop_front();
        switch (answer) {
        case Answer::fail:
            raise();
            throw marvola::NetworkError(QStringLiteral("connection reset"));
        case Answer::conflict:
            co_return marvola::SyncApplyResult{std::nullopt, QStringLiteral("{\"remote\":true}")};
        case Answer::hang:
            hanging = true;
            co_await qCoro(this, &FakeSyncGateway::released);
            hanging = false;
            throw marvola::NetworkError(QStringLiteral("abandoned"));
        case Answer::acknowledge:
            break;
        }
        acknowledged << operation.mutationId;
        co_return marvola::SyncApplyResult{operation.payloadJson, std::nullopt};
    }

signals:
    void released();
};

#pragma once

// Races a task against a time limit. The task keeps running when the limit
// wins; its late result is dropped, so it may finish whenever it likes.

#include "app/core/errors/backend_errors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace marvola {
namespace detail {

class TaskSettled : public QObject {
    Q_OBJECT

signals:
    void settled();
};

template <typename T>
struct TimedTaskState {
    TaskSettled signal;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
};

template <typename T>
QCoro::Task<void> settleInto(QCoro::Task<T> task, std::shared_ptr<TimedTaskState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    emit state->signal.settled();
}

} // namespace detail

// The task's result or its error; TimeoutError when `limit` passes first.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    auto state = std::make_shared<detail::TimedTaskState<T>>();
    {
        // Runs on by itself when abandoned.
        auto runner = detail::settleInto(std::move(task), state);
    }
    if (!state->done)
        co_await qCoro(&state->signal, &detail::TaskSettled::settled, limit);
    if (!state->done)
        throw TimeoutError();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*state->value);
}

} // namespace marvola

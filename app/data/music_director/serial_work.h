#pragma once

// Runs one asynchronous piece of work at a time. A request while it runs
// asks for one more run after the current one (requests meanwhile share it);
// each caller waits for the first run that starts after its request and gets
// that run's error.

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

#include <coroutine>
#include <exception>
#include <functional>

namespace marvola {

class SerialWork : public QObject {
    Q_OBJECT

public:
    explicit SerialWork(std::function<QCoro::Task<void>()> work, QObject *parent = nullptr);

    QCoro::Task<void> request();
    bool running() const noexcept { return m_running; }

private:
    struct Waiter {
        quint64 run;
        std::coroutine_handle<> handle;
    };
    // Resumed directly when its run ends. (A queued signal could reach an
    // awaiter that a later run had already released.)
    struct RunFinished {
        SerialWork *work;
        quint64 run;
        bool await_ready() const noexcept { return work->m_finished >= run; }
        void await_suspend(std::coroutine_handle<> handle) { work->m_waiters.append({run, handle}); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<void> loop();

    std::function<QCoro::Task<void>()> m_work;
    bool m_running = false;
    bool m_again = false;
    quint64 m_started = 0;
    quint64 m_finished = 0;
    quint64 m_errorRun = 0;
    std::exception_ptr m_error;
    QList<Waiter> m_waiters;
};

} // namespace marvola

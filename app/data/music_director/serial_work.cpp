/*
 * Gives every run a number and lets each request wait on one: request() starts the loop or marks
 * it for another pass, and the loop records a run's error and number before resuming its waiters.
 */
#include "app/data/music_director/serial_work.h"

#include <QPointer>

namespace marvola {

SerialWork::SerialWork(std::function<QCoro::Task<void>()> work, QObject *parent)
    : QObject(parent)
    , m_work(std::move(work))
{
}

QCoro::Task<void> SerialWork::request()
{
    // Read before loop(), which raises m_started before it first suspends. Whether idle after run
    // 3 or still in it, the target is 4.
    const quint64 target = m_started + 1;
    if (m_running)
        m_again = true;
    else
        loop();
    QPointer<SerialWork> self(this);
    co_await RunFinished{this, target};
    if (!self)
        co_return;
    if (m_errorRun == target && m_error)
        std::rethrow_exception(m_error);
}

QCoro::Task<void> SerialWork::loop()
{
    QPointer<SerialWork> self(this);
    m_running = true;
    do {
        m_again = false;
        const quint64 run = ++m_started;
        std::exception_ptr failure;
        try {
            auto work = m_work();
            co_await std::move(work);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        m_error = failure;
        m_errorRun = run;
        m_finished = run;
        // Handles are taken out first, because a resumed caller may request again at once and
        // append to m_waiters; m_running is still set then, so that only sets m_again.
        QList<std::coroutine_handle<>> ready;
        for (auto it = m_waiters.begin(); it != m_waiters.end();) {
            if (it->run <= run) {
                ready.append(it->handle);
                it = m_waiters.erase(it);
            } else {
                ++it;
            }
        }
        // A resumed caller may end this object; each checks for that itself.
        for (std::coroutine_handle<> handle : ready)
            handle.resume();
        if (!self)
            co_return;
    } while (m_again);
    m_running = false;
}

} // namespace marvola

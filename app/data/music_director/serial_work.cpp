#include "app/data/music_director/serial_work.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace marvola {

SerialWork::SerialWork(std::function<QCoro::Task<void>()> work, QObject *parent)
    : QObject(parent)
    , m_work(std::move(work))
{
}

QCoro::Task<void> SerialWork::request()
{
    const quint64 target = m_started + 1;
    if (m_running)
        m_again = true;
    else
        loop();
    QPointer<SerialWork> self(this);
    while (self && m_finished < target) {
        auto finished = qCoro(this, &SerialWork::runFinished);
        co_await std::move(finished);
    }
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
        emit runFinished(run);
        if (!self)
            co_return;
    } while (m_again);
    m_running = false;
}

} // namespace marvola

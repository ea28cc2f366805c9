#include "common/work_aside.h"

#include <exception>
#include <thread>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

namespace gravlin {

namespace {
// How often at least the abort flag is looked at while a work runs.
constexpr int kAbortWatchMs = 10;
} // namespace

WorkAside::WorkAside(const bool &abortFlag)
    : m_abortFlag(abortFlag)
    , m_tick([this] { return !m_stop.load(std::memory_order_relaxed); })
{
}

void WorkAside::runErased(const std::function<void(const Tick &)> &work)
{
    if (m_running)
        qFatal("WorkAside: a work was started while another one runs");
    m_stop.store(m_abortFlag, std::memory_order_relaxed);
    m_running = true;
    QObject receiver;
    m_receiver = &receiver;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work(m_tick);
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true, std::memory_order_release);
        // Wakes the wait below.
        QMetaObject::invokeMethod(&receiver, [] {}, Qt::QueuedConnection);
    });
    // The abort flag is a plain flag that any event handler may set, also
    // one run just before the loop would wait again (a posted call): the
    // timer ends every wait soon, so that the flag is looked at.
    QTimer watch;
    watch.start(kAbortWatchMs);
    // Events are handled at least once, however short the work: what the
    // caller did just before (a long reset of a view) and what it does next
    // are two stretches, not one.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (m_abortFlag)
            m_stop.store(true, std::memory_order_relaxed);
    } while (!done.load(std::memory_order_acquire));
    worker.join();
    // What the work posted last is shown before the caller goes on.
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    m_receiver = nullptr;
    m_running = false;
    if (failure)
        std::rethrow_exception(failure);
}

void WorkAside::call(const std::function<void()> &call)
{
    if (!m_receiver || QThread::currentThread() == m_receiver->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(m_receiver, call, Qt::BlockingQueuedConnection);
}

void WorkAside::post(std::function<void()> call)
{
    if (!m_receiver || QThread::currentThread() == m_receiver->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(m_receiver, std::move(call), Qt::QueuedConnection);
}

} // namespace gravlin

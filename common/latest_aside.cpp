#include "common/latest_aside.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace gravlin {

struct LatestAside::State {
    std::mutex mutex;
    std::condition_variable wake;
    /// The newest question not yet taken up by the thread.
    Work waiting;
    /// The number of the newest question asked; read by the works' ticks.
    std::atomic<uint64_t> newest{0};
    /// The number of the question whose answer was given last (receiver's
    /// thread only).
    uint64_t answered = 0;
    std::atomic<bool> ending{false};
};

LatestAside::LatestAside(QObject *receiver)
    : m_receiver(receiver)
    , m_state(std::make_shared<State>())
{
}

LatestAside::~LatestAside()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->ending = true;
        m_state->waiting = nullptr;
        // An answer already on its way is not given any more.
        ++m_state->newest;
    }
    m_state->wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void LatestAside::ask(Work work)
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->waiting = std::move(work);
        ++m_state->newest;
    }
    m_state->wake.notify_one();
    if (!m_thread.joinable())
        m_thread = std::thread([this] { serve(); });
}

bool LatestAside::pending() const
{
    return m_state->answered != m_state->newest.load();
}

void LatestAside::serve()
{
    const std::shared_ptr<State> state = m_state;
    for (;;) {
        Work work;
        uint64_t number = 0;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->ending.load() || state->waiting; });
            if (state->ending)
                return;
            work = std::exchange(state->waiting, nullptr);
            number = state->newest.load();
        }
        const Tick stillWanted = [&state, number] { return !state->ending.load() && state->newest.load() == number; };
        std::function<void()> answer;
        try {
            answer = work(stillWanted);
        } catch (...) {
            // Out of memory or the like: no answer, the next question may fare better.
            continue;
        }
        // What the question carried goes before its answer is given, so it
        // is not let go beside the receiver's next question.
        work = nullptr;
        if (!answer || !stillWanted())
            continue;
        QMetaObject::invokeMethod(
            m_receiver,
            [state, number, answer = std::move(answer)] {
                if (state->newest.load() != number)
                    return;
                state->answered = number;
                answer();
            },
            Qt::QueuedConnection);
    }
}

} // namespace gravlin

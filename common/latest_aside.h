#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "common/progress.h"

class QObject;

namespace gravlin {

/// Works out answers on a thread of its own, beside the windows' thread, for
/// questions where only the newest one matters (a status line that follows
/// the user's marks). A question asked while an older one is at work stops
/// that one at its next tick; of the questions asked meanwhile only the
/// newest waits; and an answer reaches the receiver's thread only while no
/// newer question has been asked, so an older answer never overwrites a
/// newer one. The work gets only what its question carries, never objects
/// of the windows' thread, which go on changing.
class LatestAside {
public:
    /// The work of one question: given a tick that answers false once a
    /// newer question came (or the object is going), it gives back what to
    /// do with its answer on the receiver's thread; nothing when it stopped.
    using Work = std::function<std::function<void()>(const Tick &stillWanted)>;

    /// @param receiver  the answers are given on its thread; it must outlive
    ///                  this object
    explicit LatestAside(QObject *receiver);
    /// Stops the work at its next tick and waits for its thread to end.
    ~LatestAside();
    LatestAside(const LatestAside &) = delete;
    LatestAside &operator=(const LatestAside &) = delete;

    /// Asks a new question (from the receiver's thread).
    void ask(Work work);
    /// Whether the answer to the newest question has not been given yet.
    bool pending() const;

private:
    struct State;
    void serve();

    QObject *m_receiver;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace gravlin

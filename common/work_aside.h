#pragma once

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

#include "common/progress.h"

class QObject;

namespace gravlin {

/// Runs a long piece of work (a rule over a million files, a sort, a delete of
/// thousands of files) on a thread of its own while the windows' thread goes
/// on handling events, so that no window freezes and the abort button is
/// seen at once. The windows' thread waits for events while the work runs,
/// it does not spin.
///
/// The work gets a tick that only reads a flag: false once the abort flag
/// given here was found set after some event (the progress window's abort
/// button sets it). The work must not touch widgets; what it has to show
/// or ask goes through post() and call().
///
/// Whatever the work writes (the found-file list, marks) must not be read by
/// the windows' thread until run() returns: the caller hides or locks what
/// shows it.
class WorkAside {
public:
    /// @param abortFlag read on the windows' thread after every batch of
    ///        events; the reference must outlive the object
    explicit WorkAside(const bool &abortFlag);
    explicit WorkAside(const bool &&) = delete;
    WorkAside(const WorkAside &) = delete;
    WorkAside &operator=(const WorkAside &) = delete;

    /// Runs work(tick) on another thread, handles events here (at least once)
    /// until it has ended, and gives back what it returned. An exception
    /// thrown by the work is thrown here again.
    ///
    /// One work at a time: a work started while another runs (from an event
    /// handled meanwhile) would run beside it on the same list, and the
    /// list's readers and writers take turns only between works. The
    /// windows prevent it (a work runs with the list window hidden or its
    /// commands locked), and a call that still comes ends the program with
    /// a message rather than let two works touch the user's list at once.
    template <class Work>
    auto run(Work &&work) -> std::invoke_result_t<Work &, const Tick &>
    {
        using Result = std::invoke_result_t<Work &, const Tick &>;
        if constexpr (std::is_void_v<Result>) {
            runErased([&work](const Tick &tick) { work(tick); });
        } else {
            Result result{};
            runErased([&work, &result](const Tick &tick) { result = work(tick); });
            return result;
        }
    }

    /// From the work: runs @p call on the windows' thread (to show a message,
    /// to ask the user) and waits until it has returned. Called on the
    /// windows' thread itself, it just runs it.
    void call(const std::function<void()> &call);

    /// From the work: has @p call run on the windows' thread soon, without
    /// waiting for it (a progress line). Calls still pending when the work
    /// ends run before run() returns.
    void post(std::function<void()> call);

    /// Whether a work is running now (on behalf of this object).
    bool running() const { return m_running; }

private:
    void runErased(const std::function<void(const Tick &)> &work);

    const bool &m_abortFlag;
    std::atomic<bool> m_stop{false};
    /// Lives on the windows' thread while a work runs: what post() and
    /// call() send goes to it.
    QObject *m_receiver = nullptr;
    Tick m_tick;
    bool m_running = false;
};

} // namespace gravlin

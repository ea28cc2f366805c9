// The work beside the windows' thread: it runs elsewhere, the windows' thread
// goes on handling events meanwhile, and abort, call, post and failures
// reach the right side; and the answers worked out beside it where only the
// newest question counts.

#include "common/work_aside.h"

#include "common/latest_aside.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using gravlin::Tick;
using gravlin::WorkAside;
using Clock = std::chrono::steady_clock;

// A failing wait ends the test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(20);

class WorkAsideTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "work_aside_test";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
};

TEST_F(WorkAsideTest, RunsElsewhereWhileEventsAreHandledHere)
{
    bool abort = false;
    WorkAside aside(abort);
    std::atomic<bool> timerFired{false};
    // Only the windows' thread can fire this timer: the work waits for it.
    QTimer::singleShot(0, [&] { timerFired = true; });
    const QThread *here = QThread::currentThread();
    const auto [workThread, sawTimer] = aside.run([&](const Tick &tick) {
        const auto until = Clock::now() + kPatience;
        while (!timerFired && Clock::now() < until)
            std::this_thread::yield();
        EXPECT_TRUE(tick());
        return std::pair{QThread::currentThread(), timerFired.load()};
    });
    EXPECT_NE(workThread, here);
    EXPECT_TRUE(sawTimer);
    EXPECT_FALSE(aside.running());
}

TEST_F(WorkAsideTest, AbortSetByAnEventStopsTheWork)
{
    // However the flag gets set on this thread: by a timer, a posted call, a
    // call the work posts itself (a progress line whose showing leads to an
    // abort), or a handler run as the loop wakes up, with nothing after it
    // that would end the wait.
    enum class Source { Timer, PostedCall, PostedByTheWork, Waking };
    for (const Source source : {Source::Timer, Source::PostedCall, Source::PostedByTheWork, Source::Waking}) {
        SCOPED_TRACE(static_cast<int>(source));
        bool abort = false;
        WorkAside aside(abort);
        const auto setAbort = [&abort] { abort = true; };
        QMetaObject::Connection waking;
        if (source == Source::Timer)
            QTimer::singleShot(0, setAbort);
        else if (source == Source::PostedCall)
            QMetaObject::invokeMethod(QCoreApplication::instance(), setAbort, Qt::QueuedConnection);
        else if (source == Source::Waking)
            waking = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                                      setAbort);
        const bool stopped = aside.run([&](const Tick &tick) {
            if (source == Source::PostedByTheWork)
                aside.post(setAbort);
            const auto until = Clock::now() + kPatience;
            while (tick() && Clock::now() < until)
                std::this_thread::yield();
            return !tick();
        });
        QObject::disconnect(waking);
        EXPECT_TRUE(stopped);
    }

    // Set before the work starts: its first tick answers false; cleared, the
    // next work goes on.
    bool abort = true;
    WorkAside aside(abort);
    EXPECT_FALSE(aside.run([](const Tick &tick) { return tick(); }));
    abort = false;
    EXPECT_TRUE(aside.run([](const Tick &tick) { return tick(); }));
}

TEST_F(WorkAsideTest, CallWaitsOnTheWindowsThreadAndPostsArriveBeforeTheEnd)
{
    bool abort = false;
    WorkAside aside(abort);
    const QThread *here = QThread::currentThread();
    const QThread *callThread = nullptr;
    int answer = 0;
    std::vector<int> posted;
    aside.run([&](const Tick &) {
        aside.call([&] {
            callThread = QThread::currentThread();
            answer = 42;
        });
        // call() has returned: what it wrote is there.
        EXPECT_EQ(answer, 42);
        for (int i = 0; i < 100; ++i)
            aside.post([&posted, i] { posted.push_back(i); });
    });
    EXPECT_EQ(callThread, here);
    ASSERT_EQ(posted.size(), 100u);
    EXPECT_EQ(posted.front(), 0);
    EXPECT_EQ(posted.back(), 99);

    // Outside a work both run at once, here.
    bool ran = false;
    aside.call([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(WorkAsideTest, FailureOfTheWorkIsThrownHere)
{
    bool abort = false;
    WorkAside aside(abort);
    EXPECT_THROW(aside.run([](const Tick &) -> int { throw std::runtime_error("disk gone"); }), std::runtime_error);
    EXPECT_FALSE(aside.running());
    EXPECT_EQ(aside.run([](const Tick &) { return 7; }), 7);
}

// A second work started from an event while one runs would touch the same
// list beside it: the program stops with a message instead.
TEST_F(WorkAsideTest, AWorkStartedFromAnEventDuringAnotherStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto nested = [] {
        bool abort = false;
        WorkAside aside(abort);
        std::atomic<bool> innerDone{false};
        QTimer::singleShot(0, [&] {
            aside.run([](const Tick &) {});
            innerDone = true;
        });
        aside.run([&](const Tick &) {
            const auto until = Clock::now() + kPatience;
            while (!innerDone && Clock::now() < until)
                std::this_thread::yield();
        });
    };
    EXPECT_DEATH(nested(), "a work was started while another one runs");
}

// Waits, handling events, until the condition holds (at most kPatience).
template <class Condition>
bool handleEventsUntil(Condition condition)
{
    const auto until = Clock::now() + kPatience;
    while (!condition() && Clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Answers beside the windows' thread where only the newest question counts
// (the status line of the marks): a newer question stops the older work,
// of the questions asked meanwhile only the newest runs, and no answer of
// an older question is ever given once a newer one was asked.
TEST_F(WorkAsideTest, LatestAsideGivesOnlyTheNewestAnswer)
{
    QObject receiver;
    gravlin::LatestAside aside(&receiver);
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<int> answers;
    std::atomic<bool> firstStarted{false};
    std::atomic<bool> firstStopped{false};
    std::atomic<bool> release{false};
    std::atomic<int> returned{0};
    const auto question = [&](int n) {
        return [&, n](const Tick &stillWanted) -> std::function<void()> {
            {
                const std::lock_guard lock(mutex);
                ran.push_back(n);
            }
            if (n == 1) {
                // Works until a newer question stops it, then waits until
                // the test has asked all it wants to.
                firstStarted = true;
                const auto until = Clock::now() + kPatience;
                while (stillWanted() && Clock::now() < until)
                    std::this_thread::yield();
                firstStopped = !stillWanted();
                while (!release && Clock::now() < until)
                    std::this_thread::yield();
            }
            returned = n;
            return [&answers, n] { answers.push_back(n); };
        };
    };
    EXPECT_FALSE(aside.pending());
    aside.ask(question(1));
    const auto until = Clock::now() + kPatience;
    while (!firstStarted && Clock::now() < until)
        std::this_thread::yield();
    EXPECT_TRUE(aside.pending());
    aside.ask(question(2));
    aside.ask(question(3));
    release = true;
    EXPECT_TRUE(handleEventsUntil([&] { return !aside.pending(); }));
    EXPECT_TRUE(firstStopped);
    EXPECT_EQ(answers, std::vector<int>({3}));
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(ran, std::vector<int>({1, 3}));
    }

    // An answer on its way when a newer question comes is not given either.
    aside.ask(question(4));
    while (returned != 4 && Clock::now() < until)
        std::this_thread::yield();
    aside.ask(question(5));
    EXPECT_TRUE(handleEventsUntil([&] { return !aside.pending(); }));
    EXPECT_EQ(answers, std::vector<int>({3, 5}));
}

// Going away stops the work at its next tick and gives no answer.
TEST_F(WorkAsideTest, LatestAsideStopsItsWorkWhenItGoes)
{
    QObject receiver;
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    bool answered = false;
    {
        gravlin::LatestAside aside(&receiver);
        aside.ask([&](const Tick &stillWanted) -> std::function<void()> {
            started = true;
            const auto until = Clock::now() + kPatience;
            while (stillWanted() && Clock::now() < until)
                std::this_thread::yield();
            stopped = !stillWanted();
            return [&answered] { answered = true; };
        });
        const auto until = Clock::now() + kPatience;
        while (!started && Clock::now() < until)
            std::this_thread::yield();
    }
    EXPECT_TRUE(stopped);
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

} // namespace

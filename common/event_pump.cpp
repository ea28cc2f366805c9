#include "common/event_pump.h"

#include <chrono>
#include <memory>
#include <utility>

#include <QCoreApplication>

namespace gravlin {

Tick eventPumpTick(const bool &abortFlag, std::function<void()> beforeEvents)
{
    using Clock = std::chrono::steady_clock;
    auto last = std::make_shared<Clock::time_point>(Clock::now());
    const bool *flag = &abortFlag;
    return [last, flag, beforeEvents = std::move(beforeEvents)]() {
        // Reading the clock costs some 20 ns; handling events costs far more
        // and is needed only as often as the eye can tell.
        const auto now = Clock::now();
        if (now - *last >= std::chrono::milliseconds(15)) {
            *last = now;
            if (beforeEvents)
                beforeEvents();
            QCoreApplication::processEvents();
        }
        return !*flag;
    };
}

} // namespace gravlin

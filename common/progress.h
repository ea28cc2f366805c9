#pragma once

#include <functional>

#include <QString>

namespace gravlin {

/// Called by long loops after each item. It lets the window handle pending
/// events now and then and answers whether the loop may go on: false means
/// the user pressed the abort button.
using Tick = std::function<bool()>;

/// The tick of a loop that nobody watches: never stops.
inline bool noTick()
{
    return true;
}

/// Asks a tick only every so many items, for loops whose items take a few
/// nanoseconds: the tick reads the clock, which would cost more than the item.
/// It holds the tick by reference, for the length of the one call that makes
/// it, so it cannot be made from a temporary.
class TickEvery {
public:
    /// @param items how many calls make one question to the tick (at least 1)
    TickEvery(const Tick &tick, unsigned items)
        : m_tick(tick)
        , m_items(items > 0 ? items : 1)
        , m_left(m_items)
    {
    }
    TickEvery(Tick &&, unsigned) = delete;
    TickEvery(const TickEvery &) = delete;
    TickEvery &operator=(const TickEvery &) = delete;

    /// After each item: true while the loop may go on. Once the tick has
    /// answered false this answers false at once, without asking again.
    bool operator()()
    {
        if (!m_goOn)
            return false;
        if (--m_left != 0)
            return true;
        return now();
    }

    /// Asks the tick at once (between the stages of a loop).
    bool now()
    {
        if (m_goOn) {
            m_left = m_items;
            m_goOn = m_tick();
        }
        return m_goOn;
    }

    /// Whether the tick has answered false.
    bool stopped() const { return !m_goOn; }

private:
    const Tick &m_tick;
    unsigned m_items;
    unsigned m_left;
    bool m_goOn = true;
};

/// Receives the line that tells how far a long step has come, for the
/// progress window to show in place of its usual text (a search's content
/// comparison calls it at least every 100 ms, just before its tick). May be
/// empty: nobody watches.
using ProgressText = std::function<void(const QString &text)>;

} // namespace gravlin

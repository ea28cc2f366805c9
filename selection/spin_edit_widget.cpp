#include "selection/spin_edit_widget.h"

#include <algorithm>
#include <limits>

#include <QFocusEvent>

namespace gravlin {

SpinEdit::SpinEdit(QWidget *parent)
    : QSpinBox(parent)
{
    // The field itself takes any whole number; the limits are kept by the
    // arrows and when the user leaves the field.
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    setWrapping(false);
}

void SpinEdit::setLimits(int minimum, int maximum)
{
    m_limited = true;
    m_minimum = std::min(minimum, maximum);
    m_maximum = std::max(minimum, maximum);
    setValue(bounded(value()));
}

int SpinEdit::bounded(long long value) const
{
    long long low = std::numeric_limits<int>::min();
    long long high = std::numeric_limits<int>::max();
    if (m_limited) {
        low = m_minimum;
        high = m_maximum;
    }
    return static_cast<int>(std::clamp(value, low, high));
}

void SpinEdit::stepBy(int steps)
{
    setValue(bounded(static_cast<long long>(value()) + static_cast<long long>(steps) * singleStep()));
    selectAll();
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const
{
    if (!m_limited)
        return QSpinBox::stepEnabled();
    StepEnabled enabled = StepNone;
    if (value() < m_maximum)
        enabled |= StepUpEnabled;
    if (value() > m_minimum)
        enabled |= StepDownEnabled;
    return enabled;
}

void SpinEdit::focusOutEvent(QFocusEvent *event)
{
    QSpinBox::focusOutEvent(event);
    // Only moving to another control of the dialog counts as leaving the
    // field: a dialog that closes, or another window that comes to the
    // front, leaves the typed value as it is.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return;
    if (m_limited && bounded(value()) != value())
        setValue(bounded(value()));
}

} // namespace gravlin

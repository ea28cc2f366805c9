/*
 * Gives a spin box the whole int range until setLimits narrows it; limits passed in reverse order
 * are put right.
 */
#include "selection/spin_edit_widget.h"

#include <algorithm>
#include <limits>

namespace gravlin {

SpinEdit::SpinEdit(QWidget *parent)
    : QSpinBox(parent)
{
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    setWrapping(false);
}

void SpinEdit::setLimits(int minimum, int maximum)
{
    m_limited = true;
    setRange(std::min(minimum, maximum), std::max(minimum, maximum));
}

} // namespace gravlin

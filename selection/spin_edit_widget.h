#pragma once

#include <QSpinBox>

namespace gravlin {

/// A number field with arrows, as the date dialogs use it. Without limits it
/// takes any whole number; with limits neither the arrows nor the keyboard
/// get beyond them: a typed digit that would is refused, and a field left
/// with an unfinished number (a month of "0") goes back to its last value.
class SpinEdit : public QSpinBox {
public:
    explicit SpinEdit(QWidget *parent = nullptr);

    /// The limits of the field; without limits (the default) any whole
    /// number of the field's range is taken.
    void setLimits(int minimum, int maximum);
    bool hasLimits() const { return m_limited; }

private:
    bool m_limited = false;
};

} // namespace gravlin

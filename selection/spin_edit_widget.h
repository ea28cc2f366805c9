#pragma once

#include <QSpinBox>

namespace gravlin {

/// A number field with arrows, as the date dialogs use it: the arrows and the
/// arrow keys stay within the limits, while typed digits are taken as they
/// are until the field loses the focus, where a value beyond the limits is
/// brought back within them. A dialog closed with Enter straight after the
/// typing therefore sees the typed value and checks it itself.
class SpinEdit : public QSpinBox {
public:
    explicit SpinEdit(QWidget *parent = nullptr);

    /// The limits of the arrows; without limits (the default) any whole
    /// number of the field's range is reached.
    void setLimits(int minimum, int maximum);
    bool hasLimits() const { return m_limited; }

protected:
    void stepBy(int steps) override;
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int bounded(long long value) const;

    bool m_limited = false;
    int m_minimum = 0;
    int m_maximum = 0;
};

} // namespace gravlin

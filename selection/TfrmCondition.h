#pragma once

#include <QDialog>

#include "selection/condition.h"

/// The condition dialog: what makes a found file a result.
class TfrmCondition : public QDialog {
    Q_OBJECT

public:
    explicit TfrmCondition(QWidget *parent = nullptr);

    /// The condition as the controls hold it.
    gravlin::Condition condition() const { return m_condition; }

private:
    gravlin::Condition m_condition;
};

#pragma once

#include <QDialog>

/// The condition dialog: what makes a found file a result.
class TfrmCondition : public QDialog {
    Q_OBJECT

public:
    explicit TfrmCondition(QWidget *parent = nullptr);
};

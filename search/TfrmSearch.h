#pragma once

#include <QDialog>

/// The progress window shown alone while a search, a delete or a sort runs.
class TfrmSearch : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSearch(QWidget *parent = nullptr);

    /// 1 searching, 2 deleting, 3 sorting; read when the window is shown.
    int ShowMode = 1;
};

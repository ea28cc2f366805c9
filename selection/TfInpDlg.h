#pragma once

#include <memory>

#include <QDialog>

namespace Ui {
class TfInpDlg;
}

/// The year/month dialog: a year and a month typed to jump the calendar of
/// the date dialog there. The caller fills both fields, runs exec() and reads
/// them after OK. The month field holds only 1 to 12; the year field takes
/// any whole number, which the caller checks.
class TfInpDlg : public QDialog {
    Q_OBJECT

public:
    explicit TfInpDlg(QWidget *parent = nullptr);
    ~TfInpDlg() override;

    int year() const;
    int month() const;
    void setYear(int year);
    void setMonth(int month);

private:
    std::unique_ptr<Ui::TfInpDlg> m_ui;
};

#pragma once

#include <QDialog>

class QGroupBox;
class QPushButton;
namespace gravlin {
class SpinEdit;
}

/// The year/month dialog: a year and a month typed to jump the calendar of
/// the date dialog there. The caller fills both fields, runs exec() and reads
/// them after OK. The month field holds only 1 to 12; the year field takes
/// any whole number, which the caller checks.
class TfInpDlg : public QDialog {
    Q_OBJECT

public:
    explicit TfInpDlg(QWidget *parent = nullptr);

    int year() const;
    int month() const;
    void setYear(int year);
    void setMonth(int month);

private:
    QGroupBox *m_GroupBox1 = nullptr;
    gravlin::SpinEdit *m_SpinEdit1 = nullptr;
    QGroupBox *m_GroupBox2 = nullptr;
    gravlin::SpinEdit *m_SpinEdit2 = nullptr;
    QPushButton *m_BitBtn1 = nullptr;
    QPushButton *m_BitBtn2 = nullptr;
};

#pragma once

#include <memory>

#include <QDate>
#include <QDialog>
#include <QStringList>

namespace Ui {
class TfSetDate;
}

/// The date dialog: a month calendar with buttons that move by month and by
/// year, and "Input" to jump to a typed year and month. It starts on today;
/// the caller may set the year, month and day, runs exec() and reads date()
/// after OK. A double-click on a day also closes it with OK.
///
/// The calendar's year, month and day are set one at a time, as the user's
/// buttons do: a value of 0 or less, a month above 12 or a day beyond the
/// month's length leaves the calendar as it is; so does a year above 9999,
/// which no calendar page holds.
class TfSetDate : public QDialog {
    Q_OBJECT

public:
    explicit TfSetDate(QWidget *parent = nullptr);
    ~TfSetDate() override;

    /// The day chosen in the calendar.
    QDate date() const;
    int year() const { return date().year(); }
    int month() const { return date().month(); }
    int day() const { return date().day(); }

    /// Each returns false when the calendar could not take the value.
    bool setYear(int year);
    bool setMonth(int month);
    bool setDay(int day);

    /// The caption over the calendar, such as "Sep. 1996".
    QString shownMonth() const;

private slots:
    void FormCreate();
    void CalenChange();
    void CalenDblClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();

private:
    bool setDate(const QDate &date);
    /// Sets the year, or tells the user that the calendar holds no such year.
    bool moveToYear(int year);

    QStringList m_monthNames;
    std::unique_ptr<Ui::TfSetDate> m_ui;
};

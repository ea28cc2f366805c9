#include "selection/TfSetDate.h"

#include <algorithm>

#include <QCalendarWidget>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "common/message_dialog.h"
#include "common/title_room.h"
#include "selection/TfInpDlg.h"
#include "selection/messages.h"
#include "ui_TfSetDate.h"

namespace {

constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;


} // namespace

TfSetDate::TfSetDate(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TfSetDate>())
{
    m_ui->setupUi(this);
    gravlin::keepTitleWhole(*this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // Any day of the years 1 to 9999; the page opens on today.
    m_ui->Calen->setDateRange(QDate(kFirstYear, 1, 1), QDate(kLastYear, 12, 31));
    m_ui->Calen->setSelectedDate(QDate::currentDate());

    connect(m_ui->Button1, &QPushButton::clicked, this, &TfSetDate::Button1Click);
    connect(m_ui->Button2, &QPushButton::clicked, this, &TfSetDate::Button2Click);
    connect(m_ui->Button5, &QPushButton::clicked, this, &TfSetDate::Button5Click);
    connect(m_ui->Button3, &QPushButton::clicked, this, &TfSetDate::Button3Click);
    connect(m_ui->Button4, &QPushButton::clicked, this, &TfSetDate::Button4Click);
    connect(m_ui->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->Calen, &QCalendarWidget::selectionChanged, this, &TfSetDate::CalenChange);
    // A double-click on a day (or Enter on it) picks that day.
    connect(m_ui->Calen, &QCalendarWidget::activated, this, &TfSetDate::CalenDblClick);
    // The mouse wheel turns the page without choosing a day: the chosen day
    // follows to the page shown, so the caption and the answer agree with it.
    connect(m_ui->Calen, &QCalendarWidget::currentPageChanged, this, [this](int year, int month) {
        const QDate chosen = m_ui->Calen->selectedDate();
        if (chosen.year() == year && chosen.month() == month)
            return;
        const QDate first(year, month, 1);
        setDate(QDate(year, month, std::min(chosen.day(), first.daysInMonth())));
    });

    FormCreate();
    m_ui->Calen->setFocus();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
}

TfSetDate::~TfSetDate() = default;

void TfSetDate::FormCreate()
{
    m_monthNames = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
                    QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
                    QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    CalenChange();
}

QDate TfSetDate::date() const
{
    return m_ui->Calen->selectedDate();
}

QString TfSetDate::shownMonth() const
{
    return m_ui->GroupBox1->title();
}

bool TfSetDate::setDate(const QDate &date)
{
    if (!date.isValid() || date.year() < kFirstYear || date.year() > kLastYear)
        return false;
    m_ui->Calen->setSelectedDate(date);
    return true;
}

bool TfSetDate::setYear(int year)
{
    const QDate now = date();
    if (year <= 0)
        return false;
    if (year == now.year())
        return true;
    return setDate(QDate(year, now.month(), now.day()));
}

bool TfSetDate::setMonth(int month)
{
    const QDate now = date();
    if (month <= 0 || month > 12)
        return false;
    if (month == now.month())
        return true;
    return setDate(QDate(now.year(), month, now.day()));
}

bool TfSetDate::setDay(int day)
{
    const QDate now = date();
    if (day <= 0 || day > now.daysInMonth())
        return false;
    if (day == now.day())
        return true;
    return setDate(QDate(now.year(), now.month(), day));
}

void TfSetDate::CalenChange()
{
    const QDate shown = date();
    m_ui->GroupBox1->setTitle(m_monthNames.value(shown.month() - 1) + QStringLiteral(". ")
                          + QString::number(shown.year()));
}

void TfSetDate::CalenDblClick()
{
    accept();
}

bool TfSetDate::moveToYear(int year)
{
    if (year < kFirstYear || year > kLastYear) {
        gravlin::showWarning(this, QString::fromUtf8(gravlin::selection_messages::kYearOutOfRange));
        return false;
    }
    return setYear(year);
}

// Every move starts from the first of the month, so that no move meets a day
// that the new month lacks; the page then shows the first of its month.

void TfSetDate::Button1Click()
{
    setDay(1);
    moveToYear(year() - 1);
}

void TfSetDate::Button2Click()
{
    setDay(1);
    if (month() <= 1) {
        if (moveToYear(year() - 1))
            setMonth(12);
    } else {
        setMonth(month() - 1);
    }
}

void TfSetDate::Button3Click()
{
    setDay(1);
    if (month() >= 12) {
        if (moveToYear(year() + 1))
            setMonth(1);
    } else {
        setMonth(month() + 1);
    }
}

void TfSetDate::Button4Click()
{
    setDay(1);
    moveToYear(year() + 1);
}

void TfSetDate::Button5Click()
{
    // The fields start on today's year and month, not on the page shown.
    TfInpDlg dialog(this);
    const QDate today = QDate::currentDate();
    dialog.setYear(today.year());
    dialog.setMonth(today.month());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int wantedYear = dialog.year();
    const int wantedMonth = dialog.month();
    if (wantedMonth < 1 || wantedMonth > 12)
        return;
    // A year no page holds is told and changes nothing: the page stays as
    // it was, day and month included.
    if (wantedYear < kFirstYear || wantedYear > kLastYear) {
        gravlin::showWarning(this, QString::fromUtf8(gravlin::selection_messages::kYearOutOfRange));
        return;
    }
    setDay(1);
    setYear(wantedYear);
    setMonth(wantedMonth);
}

#include "selection/TfSetDate.h"

#include <algorithm>

#include <QCalendarWidget>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "common/message_dialog.h"
#include "selection/TfInpDlg.h"
#include "selection/messages.h"

namespace {

constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

QPushButton *moveButton(const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption);
    button->setObjectName(QLatin1String(name));
    return button;
}

} // namespace

TfSetDate::TfSetDate(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("fSetDate"));
    setWindowTitle(QStringLiteral("日付の選択"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    m_Button1 = moveButton("Button1", QStringLiteral("<<"));
    m_Button2 = moveButton("Button2", QStringLiteral("<"));
    m_Button5 = moveButton("Button5", QStringLiteral("Input"));
    m_Button3 = moveButton("Button3", QStringLiteral(">"));
    m_Button4 = moveButton("Button4", QStringLiteral(">>"));
    m_Button1->setAccessibleDescription(QStringLiteral("前の年"));
    m_Button2->setAccessibleDescription(QStringLiteral("前の月"));
    m_Button5->setAccessibleDescription(QStringLiteral("年と月の入力"));
    m_Button3->setAccessibleDescription(QStringLiteral("次の月"));
    m_Button4->setAccessibleDescription(QStringLiteral("次の年"));

    m_GroupBox1 = new QGroupBox(QStringLiteral("Sep. 1996"));
    m_GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    m_Calen = new QCalendarWidget;
    m_Calen->setObjectName(QStringLiteral("Calen"));
    m_Calen->setAccessibleName(QStringLiteral("Calen"));
    // A plain month page: the buttons above move it and the caption names it.
    m_Calen->setNavigationBarVisible(false);
    m_Calen->setFirstDayOfWeek(Qt::Sunday);
    m_Calen->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_Calen->setGridVisible(true);
    m_Calen->setDateRange(QDate(kFirstYear, 1, 1), QDate(kLastYear, 12, 31));
    m_Calen->setSelectedDate(QDate::currentDate());
    (new QVBoxLayout(m_GroupBox1))->addWidget(m_Calen);

    m_BitBtn1 = new QPushButton(QStringLiteral("OK"));
    m_BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    m_BitBtn1->setDefault(true);
    m_BitBtn2 = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"));
    m_BitBtn2->setObjectName(QStringLiteral("BitBtn2"));

    auto *moves = new QHBoxLayout;
    for (QPushButton *button : {m_Button1, m_Button2, m_Button5, m_Button3, m_Button4})
        moves->addWidget(button);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_BitBtn1);
    buttons->addWidget(m_BitBtn2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(moves);
    layout->addWidget(m_GroupBox1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_Button1, &QPushButton::clicked, this, &TfSetDate::Button1Click);
    connect(m_Button2, &QPushButton::clicked, this, &TfSetDate::Button2Click);
    connect(m_Button5, &QPushButton::clicked, this, &TfSetDate::Button5Click);
    connect(m_Button3, &QPushButton::clicked, this, &TfSetDate::Button3Click);
    connect(m_Button4, &QPushButton::clicked, this, &TfSetDate::Button4Click);
    connect(m_BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_Calen, &QCalendarWidget::selectionChanged, this, &TfSetDate::CalenChange);
    // A double-click on a day (or Enter on it) picks that day.
    connect(m_Calen, &QCalendarWidget::activated, this, &TfSetDate::CalenDblClick);
    // The mouse wheel turns the page without choosing a day: the chosen day
    // follows to the page shown, so the caption and the answer agree with it.
    connect(m_Calen, &QCalendarWidget::currentPageChanged, this, [this](int year, int month) {
        const QDate chosen = m_Calen->selectedDate();
        if (chosen.year() == year && chosen.month() == month)
            return;
        const QDate first(year, month, 1);
        setDate(QDate(year, month, std::min(chosen.day(), first.daysInMonth())));
    });

    FormCreate();
    m_Calen->setFocus();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
}

void TfSetDate::FormCreate()
{
    m_monthNames = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
                    QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
                    QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    CalenChange();
}

QDate TfSetDate::date() const
{
    return m_Calen->selectedDate();
}

QString TfSetDate::shownMonth() const
{
    return m_GroupBox1->title();
}

bool TfSetDate::setDate(const QDate &date)
{
    if (!date.isValid() || date.year() < kFirstYear || date.year() > kLastYear)
        return false;
    m_Calen->setSelectedDate(date);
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
    m_GroupBox1->setTitle(m_monthNames.value(shown.month() - 1) + QStringLiteral(". ")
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

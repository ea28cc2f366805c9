/*
 * Drives the date dialog and the month input dialog it opens through real clicks and key presses,
 * then checks the resulting date, the month caption and the warnings. A fresh, visible date dialog
 * is made before every test function and data row and destroyed afterwards, so no page or day
 * carries over. Tests that need a fixed page first move the dialog there, because it opens on
 * today. A modal window holds up the call that opens it, so the answer to it is set up before the
 * click, key press or exec() that brings it. The table functions ending in _data supply the rows,
 * and the function of the same name runs once for each row.
 */
#include <QtTest>

#include <memory>

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>

#include "selection/TfInpDlg.h"
#include "selection/TfSetDate.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

// English names whatever the locale, indexed by month minus one: September is month 9 and stands
// at index 8.
const QStringList kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

// Qt Test runs the private slots as tests, apart from init, cleanup and the _data functions.
// Helpers therefore stay in the plain private section.
class DateDialogsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TfSetDate> m_dialog;

    // Goes through the dialog's own setters, each of which must report success. Day 1 exists in
    // every month, so 29 February 1996 is reached by day 1, year 1996, month 2, day 29. A failed
    // check returns from this helper only; the calling test is marked as failed but runs on.
    void startOn(const QDate &day)
    {
        // The day goes first, so that no step meets a day its month lacks.
        QVERIFY(m_dialog->setDay(1));
        QVERIFY(m_dialog->setYear(day.year()));
        QVERIFY(m_dialog->setMonth(day.month()));
        QVERIFY(m_dialog->setDay(day.day()));
        QCOMPARE(m_dialog->date(), day);
    }

    // Looks the button up by object name, not by caption, and gives null when the dialog has no
    // such child.
    QPushButton *button(const char *name) const
    {
        return m_dialog->findChild<QPushButton *>(QLatin1String(name));
    }

    QCalendarWidget *calendar() const
    {
        return m_dialog->findChild<QCalendarWidget *>(QStringLiteral("Calen"));
    }

private slots:
    void init()
    {
        m_dialog = std::make_unique<TfSetDate>();
        m_dialog->show();
        QVERIFY(waitUntilActive(m_dialog.get()));
    }

    // Runs after a failed test too. Answers still waiting are dropped before the dialog goes,
    // since an answer may reach it through m_dialog.
    void cleanup()
    {
        cancelPendingAnswers();
        m_dialog.reset();
    }

    void looksAsDesigned()
    {
        QCOMPARE(m_dialog->windowTitle(), QString("日付の選択"));
        // Equal minimum and maximum sizes mean the user cannot resize the dialog.
        QCOMPARE(m_dialog->minimumSize(), m_dialog->maximumSize());
        // The top row from left to right.
        const QStringList names = {"Button1", "Button2", "Button5", "Button3", "Button4"};
        const QStringList captions = {"<<", "<", "Input", ">", ">>"};
        // Starts below zero so that a first button at x = 0 passes; every later one must lie
        // strictly further right.
        int left = -1;
        for (int i = 0; i < names.size(); ++i) {
            QPushButton *move = button(qPrintable(names[i]));
            QVERIFY(move);
            QCOMPARE(move->text(), captions[i]);
            QVERIFY(move->x() > left);
            left = move->x();
            // The caption must fit with at least 6 pixels to spare.
            QVERIFY(move->width() >= move->fontMetrics().horizontalAdvance(move->text()) + 6);
        }
        QVERIFY(button("BitBtn1")->isDefault());
        QCOMPARE(button("BitBtn2")->text(), QString("ｷｬﾝｾﾙ"));

        // It starts on today, its caption naming today's month.
        const QDate today = QDate::currentDate();
        QCOMPARE(m_dialog->date(), today);
        QCOMPARE(m_dialog->shownMonth(), kMonths[today.month() - 1] + ". " + QString::number(today.year()));
        QCOMPARE(m_dialog->findChild<QGroupBox *>("GroupBox1")->title(), m_dialog->shownMonth());

        // Weeks start on Sunday: 1 September 1996 was one, and stands in the
        // first column.
        QCOMPARE(calendar()->firstDayOfWeek(), Qt::Sunday);
        startOn(QDate(1996, 9, 10));
        QAbstractItemView *view = nullptr;
        const QModelIndex first = calendarDayIndex(calendar(), 1, &view);
        QVERIFY(first.isValid());
        // The 1st must share its left edge with column 0 of its own row, and the next check puts
        // that edge at most two pixels from the view's own. Together they show that nothing stands
        // before Sunday.
        QCOMPARE(view->visualRect(first).left(), view->visualRect(view->model()->index(first.row(), 0)).left());
        QVERIFY(view->visualRect(first).left() <= 2);
    }

    void captionNamesTheMonthInEnglish()
    {
        startOn(QDate(1996, 1, 1));
        for (int month = 1; month <= 12; ++month) {
            QVERIFY(m_dialog->setMonth(month));
            QCOMPARE(m_dialog->shownMonth(), kMonths[month - 1] + ". 1996");
        }
        // A small year is written bare, as "7" and not "0007".
        startOn(QDate(7, 3, 3));
        QCOMPARE(m_dialog->shownMonth(), QString("Mar. 7"));
    }

    // "move" is the object name of the button to click and "told" says whether a message box must
    // appear. Every row lands on the first of the month, whatever day it left: 31 January goes on
    // to 1 February, and 29 February goes back a year to 1 February 1995, a year without a 29th.
    void movesByMonthAndYear_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QString>("move");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("told");

        QTest::newRow("31 Jan >") << QDate(1996, 1, 31) << "Button3" << QDate(1996, 2, 1) << "Feb. 1996" << false;
        QTest::newRow("Dec >") << QDate(1996, 12, 15) << "Button3" << QDate(1997, 1, 1) << "Jan. 1997" << false;
        QTest::newRow("Aug >") << QDate(1996, 8, 31) << "Button3" << QDate(1996, 9, 1) << "Sep. 1996" << false;
        QTest::newRow("Jan <") << QDate(1996, 1, 10) << "Button2" << QDate(1995, 12, 1) << "Dec. 1995" << false;
        QTest::newRow("31 Mar <") << QDate(1996, 3, 31) << "Button2" << QDate(1996, 2, 1) << "Feb. 1996" << false;
        QTest::newRow("29 Feb <<") << QDate(1996, 2, 29) << "Button1" << QDate(1995, 2, 1) << "Feb. 1995" << false;
        QTest::newRow("29 Feb >>") << QDate(1996, 2, 29) << "Button4" << QDate(1997, 2, 1) << "Feb. 1997" << false;
        // No page lies beyond the years 1 and 9999: the move stops at the
        // first of the month and the user is told.
        QTest::newRow("Dec 9999 >") << QDate(9999, 12, 10) << "Button3" << QDate(9999, 12, 1) << "Dec. 9999" << true;
        QTest::newRow("9999 >>") << QDate(9999, 5, 5) << "Button4" << QDate(9999, 5, 1) << "May. 9999" << true;
        QTest::newRow("Jan 1 <") << QDate(1, 1, 10) << "Button2" << QDate(1, 1, 1) << "Jan. 1" << true;
        QTest::newRow("1 <<") << QDate(1, 6, 6) << "Button1" << QDate(1, 6, 1) << "Jun. 1" << true;
        // The last page can still be reached without a warning; only a step past it brings one.
        QTest::newRow("Nov 9999 >") << QDate(9999, 11, 30) << "Button3" << QDate(9999, 12, 1) << "Dec. 9999" << false;
    }

    void movesByMonthAndYear()
    {
        QFETCH(QDate, from);
        QFETCH(QString, move);
        QFETCH(QDate, to);
        QFETCH(QString, caption);
        QFETCH(bool, told);
        startOn(from);
        // Set up before the click, as a box would otherwise hold the click up. When no box shows,
        // seen stays false and cleanup drops the waiting answer.
        SeenMessage *seen = answerNextMessageBox();
        QTest::mouseClick(button(qPrintable(move)), Qt::LeftButton);
        QCOMPARE(m_dialog->date(), to);
        QCOMPARE(m_dialog->shownMonth(), caption);
        QCOMPARE(seen->seen, told);
        if (told)
            QCOMPARE(seen->icon, QMessageBox::Warning);
    }

    // A refused value returns false and leaves the whole date as it was. February 1996 has 29
    // days, so 30 is refused while 29 is taken.
    void calendarRefusesWhatNoDateHolds()
    {
        startOn(QDate(1996, 2, 10));
        QVERIFY(!m_dialog->setMonth(13));
        QVERIFY(!m_dialog->setMonth(0));
        QVERIFY(!m_dialog->setDay(0));
        QVERIFY(!m_dialog->setDay(30));
        QVERIFY(!m_dialog->setYear(0));
        QVERIFY(!m_dialog->setYear(-1996));
        QVERIFY(!m_dialog->setYear(10000));
        QCOMPARE(m_dialog->date(), QDate(1996, 2, 10));
        QVERIFY(m_dialog->setDay(29));
        QCOMPARE(m_dialog->date(), QDate(1996, 2, 29));
    }

    // "year" and "month" are the keys typed, "ok" chooses between Enter and the cancel button. An
    // accepted entry lands on the first of the typed month, while a cancelled one keeps even the
    // day, 20 August 1996.
    void inputJumpsToATypedMonth_data()
    {
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("month");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<bool>("told");

        QTest::newRow("2001 3") << "2001" << "3" << true << QDate(2001, 3, 1) << false;
        QTest::newRow("9999 12") << "9999" << "12" << true << QDate(9999, 12, 1) << false;
        QTest::newRow("1 1") << "1" << "1" << true << QDate(1, 1, 1) << false;
        QTest::newRow("cancelled") << "2001" << "3" << false << QDate(1996, 8, 20) << false;
        // The month field refuses the "3" of "13"; an unfinished "0" goes
        // back to the month the field showed (today's).
        QTest::newRow("month 13") << "2001" << "13" << true << QDate(2001, 1, 1) << false;
        QTest::newRow("month 0") << "2001" << "0" << true << QDate(2001, QDate::currentDate().month(), 1) << false;
        // A year no page holds is told, and the page stays exactly as it was.
        QTest::newRow("year 0") << "0" << "3" << true << QDate(1996, 8, 20) << true;
        QTest::newRow("year -5") << "-5" << "3" << true << QDate(1996, 8, 20) << true;
        QTest::newRow("year 10000") << "10000" << "3" << true << QDate(1996, 8, 20) << true;
    }

    void inputJumpsToATypedMonth()
    {
        QFETCH(QString, year);
        QFETCH(QString, month);
        QFETCH(bool, ok);
        QFETCH(QDate, to);
        QFETCH(bool, told);
        startOn(QDate(1996, 8, 20));

        SeenMessage *seen = nullptr;
        // Runs while the click on Button5 further down is still waiting for the input dialog to
        // close, so the locals captured by reference are still alive.
        const ModalAnswer answer = whenModalShows([&](QWidget *modal) {
            auto *input = qobject_cast<TfInpDlg *>(modal);
            QVERIFY(input);
            QCOMPARE(input->windowTitle(), QString("日付の入力"));
            auto *years = input->findChild<QSpinBox *>("SpinEdit1");
            auto *months = input->findChild<QSpinBox *>("SpinEdit2");
            // The fields start on today, not on the page shown.
            QCOMPARE(years->value(), QDate::currentDate().year());
            QCOMPARE(months->value(), QDate::currentDate().month());
            years->setFocus();
            // Selecting everything first makes the typed keys replace today's value instead of
            // adding to it.
            years->selectAll();
            QTest::keyClicks(years, year);
            QTest::keyClick(years, Qt::Key_Tab);
            // The dialog's focus, whether or not the window manager has made
            // it the active window yet.
            QCOMPARE(input->focusWidget(), months);
            months->selectAll();
            QTest::keyClicks(months, month);
            // Set up just before the key or click that may bring the warning about the year.
            seen = answerNextMessageBox();
            // Enter right after the typing closes the dialog with OK.
            if (ok)
                QTest::keyClick(months, Qt::Key_Return);
            else
                QTest::mouseClick(input->findChild<QPushButton *>("BitBtn2"), Qt::LeftButton);
        });
        QTest::mouseClick(button("Button5"), Qt::LeftButton);
        // Checked before seen is read, which is null until the answer above has set it.
        QVERIFY(answer.answered());
        QCOMPARE(m_dialog->date(), to);
        QCOMPARE(seen->seen, told);
    }

    void monthFieldHoldsOnlyTheTwelveMonths()
    {
        TfInpDlg input;
        input.show();
        // Leaving the month field needs focus, which only the active window has.
        QVERIFY(waitUntilActive(&input));
        auto *years = input.findChild<QSpinBox *>("SpinEdit1");
        auto *months = input.findChild<QSpinBox *>("SpinEdit2");

        // The arrow keys stop at both ends: Up on 12 does not wrap round to 1, nor Down on 1 to
        // 12.
        input.setMonth(12);
        months->setFocus();
        QTest::keyClick(months, Qt::Key_Up);
        QCOMPARE(input.month(), 12);
        input.setMonth(1);
        QTest::keyClick(months, Qt::Key_Down);
        QCOMPARE(input.month(), 1);

        // Typing cannot get beyond 12 or below 1 either.
        const struct {
            // Keys that would lead past 12 are dropped one by one: "13" keeps the 1, and "99"
            // keeps the first 9.
            const char *typed;
            int month;
        } typings[] = {{"13", 1}, {"12", 12}, {"99", 9}, {"7", 7}};
        for (const auto &t : typings) {
            months->setFocus();
            months->selectAll();
            QTest::keyClicks(months, t.typed);
            QCOMPARE(input.month(), t.month);
            // What leaving the field or Enter does with the text.
            months->interpretText();
            QCOMPARE(input.month(), t.month);
        }
        // An unfinished month goes back to the last one.
        input.setMonth(5);
        months->selectAll();
        QTest::keyClicks(months, "0");
        months->interpretText();
        QCOMPARE(input.month(), 5);
        // This setter brings 13 down to 12, unlike the date dialog's setMonth, which refuses it.
        input.setMonth(13);
        QCOMPARE(input.month(), 12);

        // The year has no limits.
        input.setYear(1);
        // Two steps down from 1 pass through 0 to -1. The field takes such years; it is the date
        // dialog that turns them away with a warning.
        QTest::keyClick(years, Qt::Key_Down);
        QTest::keyClick(years, Qt::Key_Down);
        QCOMPARE(input.year(), -1);
        input.setYear(123456);
        QCOMPARE(input.year(), 123456);
    }

    void okCancelAndDoubleClick()
    {
        // exec() shows the dialog itself as a modal one, so the plain showing from init ends
        // first.
        m_dialog->hide();
        startOn(QDate(1996, 9, 3));
        whenModalShows([](QWidget *modal) {
            QTest::mouseClick(modal->findChild<QPushButton *>("BitBtn2"), Qt::LeftButton);
        });
        QCOMPARE(m_dialog->exec(), int(QDialog::Rejected));
        whenModalShows([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        QCOMPARE(m_dialog->exec(), int(QDialog::Rejected));
        whenModalShows([](QWidget *modal) {
            QTest::mouseClick(modal->findChild<QPushButton *>("BitBtn1"), Qt::LeftButton);
        });
        QCOMPARE(m_dialog->exec(), int(QDialog::Accepted));
        // Neither the two cancelled rounds nor the accepted one moved the date.
        QCOMPARE(m_dialog->date(), QDate(1996, 9, 3));

        // A double-click on a day picks it and closes the dialog with OK.
        whenModalShows([this](QWidget *) {
            QAbstractItemView *view = nullptr;
            const QModelIndex index = calendarDayIndex(calendar(), 26, &view);
            const QPoint cell = view->visualRect(index).center();
            // A single click only picks the day and leaves the dialog open; the double-click that
            // follows closes it.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
            QCOMPARE(m_dialog->date(), QDate(1996, 9, 26));
            QVERIFY(m_dialog->isVisible());
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell);
        });
        QCOMPARE(m_dialog->exec(), int(QDialog::Accepted));
        QCOMPARE(m_dialog->date(), QDate(1996, 9, 26));
        QCOMPARE(m_dialog->shownMonth(), QString("Sep. 1996"));
    }

    void clickOnADayOfTheNextMonthTurnsThePage()
    {
        startOn(QDate(1996, 9, 3));
        QAbstractItemView *view = nullptr;
        QAbstractItemModel *model = nullptr;
        // Qt's own object name for the table inside the calendar widget.
        view = calendar()->findChild<QAbstractItemView *>(QStringLiteral("qt_calendar_calendarview"));
        model = view->model();
        // September 1996 ends on a Monday: 1 October stands in the last week.
        QModelIndex october;
        // The page shows two cells reading "1", for September and for October. Searching each
        // column from the bottom up and stopping at row 4 leaves out the one near the top. The
        // break ends only the inner loop; the isValid() test ends the outer one.
        for (int column = 0; column < model->columnCount() && !october.isValid(); ++column) {
            for (int row = model->rowCount() - 1; row >= 4; --row) {
                if (model->data(model->index(row, column)).toString() == "1") {
                    october = model->index(row, column);
                    break;
                }
            }
        }
        QVERIFY(october.isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(october).center());
        QCOMPARE(m_dialog->date(), QDate(1996, 10, 1));
        QCOMPARE(m_dialog->shownMonth(), QString("Oct. 1996"));
    }
};

QTEST_MAIN(DateDialogsTest)
#include "tst_date_dialogs.moc"

/*
 * Drives the result window as a user would, with clicks, keys, menu actions and answered dialogs,
 * and then reads back its labels, marks, column widths and settings file. The helpers put files
 * into the session's list first and then let the window take them over, which also yields the
 * total for the labels. An answer to a dialog has to be registered before the action that opens
 * it, because trigger() returns only when the command is done. Tests of stored settings destroy
 * and recreate the standing forms as a restart, after which every widget has to be fetched anew.
 */
#include <QtTest>

#include <span>

#include <QAction>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <malloc.h>
#include <unistd.h>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QToolButton>

#include "app/standing_forms.h"
#include "results/TfrmKeepChoice.h"
#include "results/TfrmList.h"
#include "results/TfrmSortCondition.h"
#include "results/file_list_model.h"
#include "results/grid_font.h"
#include "results/result_grid_view.h"
#include "results/settings_file.h"
#include "search/TfrmSearch.h"
#include "common/dos_time.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

void clickCell(int row, int column)
{
    // visualRect() is in the viewport's coordinates, so the click goes to the viewport and not to
    // the grid. The cell has to be scrolled into view, or its centre lies outside the visible
    // area.
    auto *grid = frmList->ResultList();
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

// Replaces the whole list. Each file gets the same folder and date, so that the rows differ only
// in name and size.
void fill(const std::vector<std::pair<std::string, int64_t>> &files)
{
    frmList->session().list().Clear();
    const uint32_t date = gravlin::packDosDateTime({1996, 9, 15, 12, 34, 56});
    for (const auto &[name, size] : files)
        frmList->session().list().AddFile(name, "/data/", size, date);
    // The window takes the list over here and returns the sum of the sizes. A double holds whole
    // numbers exactly up to 2^53, far above the five billion bytes used below.
    const double total = frmList->SetDataTofrmList();
    frmList->showFoundTotals(frmList->session().list().Count(), total);
}

// A list from a search with a content rule: each file with its content
// group (0 for none).
void fillGroups(const std::vector<std::pair<std::string, uint32_t>> &files)
{
    frmList->session().list().Clear();
    // Set before the window takes the list over, because the window then decides whether to show
    // the content column.
    frmList->session().list().HasContentGroups = true;
    const uint32_t date = gravlin::packDosDateTime({1996, 9, 15, 12, 34, 56});
    for (const auto &[name, group] : files) {
        frmList->session().list().AddFile(name, "/data/", 10, date);
        // The group is set on the entry just added, which is the last one, at Count() - 1. With 10
        // bytes for each file a size label tells the number of marks: "40 bytes" means four.
        frmList->session().list().Items(frmList->session().list().Count() - 1).ContentGroup = group;
    }
    const double total = frmList->SetDataTofrmList();
    frmList->showFoundTotals(frmList->session().list().Count(), total);
}

// Reads the texts through the model, as the grid shows them, while names() reads the session's
// list directly. A test that compares both finds a grid that has fallen out of step with its list.
QStringList column(int c)
{
    QStringList texts;
    for (int row = 0; row < frmList->model()->rowCount(); ++row)
        texts << frmList->model()->data(frmList->model()->index(row, c)).toString();
    return texts;
}

QStringList names()
{
    QStringList texts;
    for (const TAFile &file : frmList->session().list())
        texts << QString::fromStdString(file.Name);
    return texts;
}

// The right edge of the grid's last column, and the room the grid shows.
int lastColumnEnd()
{
    QHeaderView *header = frmList->ResultList()->horizontalHeader();
    // The last index comes from the header and not from a constant, so it is the path column in a
    // plain list and the content column in a list with groups.
    const int last = header->count() - 1;
    return header->sectionViewportPosition(last) + header->sectionSize(last);
}

// Answers the sort dialog with an item and an order (or cancels it).
void answerSortDialog(const QString &item, const QString &order, bool ok)
{
    // The texts and the flag are captured by value, because the lambda runs after this function
    // has returned.
    whenModalShows([=](QWidget *modal) {
        auto *dialog = qobject_cast<TfrmSortCondition *>(modal);
        QVERIFY(dialog);
        // One pass serves both choices, since item and order are found by their texts among all
        // radio buttons. A text that matches no button clicks nothing and leaves the dialog's own
        // choice standing.
        for (QRadioButton *button : dialog->findChildren<QRadioButton *>()) {
            if (button->text() == item || button->text() == order)
                button->click();
        }
        if (ok)
            dialog->accept();
        else
            dialog->reject();
    });
}

} // namespace

class ResultListTest : public QObject {
    Q_OBJECT

private:
    // Path of the settings file of the running test. init() sets it anew each time, and the tests
    // read the file back through it after the window has closed.
    std::string m_settings;

private slots:
    void initTestCase()
    {
        // Byte counts are expected with commas, as in "4,001 bytes". The default locale is set
        // once for the whole class, so a test that changes it has to set it back.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        withoutArchiver();
    }

    void init()
    {
        // Comes before the forms are created, because they read their widths, font and other
        // settings from this file on creation.
        m_settings = useTemporarySettings();
        gravlin::createStandingForms();
        frmList->show();
        // Keys and clicks are only dependable once the window is active, so no test starts before
        // that.
        QVERIFY(waitUntilActive(frmList));
    }

    void cleanup()
    {
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
    }

    void windowLooksAsDesigned()
    {
        QCOMPARE(frmList->windowTitle(), QString("選択モード"));
        const QStringList tips = {"メニューに戻る", "追加検索", "ソート", "セーブ", "コピー", "移動", "削除", "圧縮",
                                  "フォントの変更", "Help"};
        // Runs parallel to the tips above: the button at an index must carry the tip at the same
        // index, so a new button needs an entry in both lists, at the same place.
        const QStringList buttons = {"spdCan", "spdFind", "spdSort", "spdSaveAs", "spdCopy", "spdMove", "spdDel",
                                     "spdLha", "spdFont", "spdHelp"};
        for (int i = 0; i < buttons.size(); ++i) {
            auto *button = frmList->findChild<QToolButton *>(buttons[i]);
            QVERIFY2(button, qPrintable(buttons[i]));
            QCOMPARE(button->toolTip(), tips[i]);
        }
        QStringList titles;
        for (int c = 0; c < 6; ++c)
            titles << frmList->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, QStringList({"Mark", "File Name", "Size", "Date", "Time", "Path / LZH"}));
        QCOMPARE(listLabel("lblFindNum"), QString("0"));
        QCOMPARE(listLabel("lblSelectSize"), QString("0 byte"));
        auto *trash = frmList->findChild<QAction *>("Trash");
        QVERIFY(trash->isChecked());
        // Every column starts wide enough for its title and for what it
        // shows (the mark, a time). Rows are one line of the grid's font,
        // not clipped.
        QHeaderView *header = frmList->ResultList()->horizontalHeader();
        const QFontMetrics headerFont(header->font());
        // Only the first five columns are measured. The path column is left out because it takes
        // whatever room the others leave.
        for (int c = 0; c < 5; ++c) {
            const QString title = frmList->model()->headerData(c, Qt::Horizontal).toString();
            QVERIFY2(header->sectionSize(c) >= headerFont.horizontalAdvance(title), qPrintable(title));
        }
        const QFontMetrics metrics(frmList->ResultList()->font());
        QVERIFY(header->sectionSize(0) >= metrics.horizontalAdvance(" >>"));
        // Sizes, dates and times fit their texts (tst_dates_and_fit).
        QVERIFY(header->sectionSize(4) > metrics.horizontalAdvance("00:00:00"));
        // A height of at least one line and below two shows that the row follows the font: a
        // smaller one would clip the text, a larger one would waste a line.
        const int rowHeight = frmList->ResultList()->verticalHeader()->defaultSectionSize();
        QVERIFY(rowHeight >= metrics.height());
        QVERIFY(rowHeight < 2 * metrics.height());
    }

    void theClockShowsTodayAndTheTime()
    {
        // German puts the day first, so a clock that took over the locale's own short form would
        // show its date in the wrong order here, while in many other locales the mistake would
        // look different.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        auto *clock = frmList->findChild<QLabel *>("PrtNow");
        // The clock's own timer ticks every second; the wait ends at the tick.
        QSignalSpy tick(frmList->findChild<QTimer *>("Timer1"), &QTimer::timeout);
        const QDate dayBefore = QDate::currentDate();
        QVERIFY(tick.wait(30000));
        const QString text = clock->text();
        // The locale is put back before the checks on the text, because a failed check leaves the
        // test at once and later tests count on commas.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Year, month and day in two digits each, in this order, with the
        // locale's "." (its own short form is day first: 04.01.27).
        static const QRegularExpression form("^Today = \\d\\d\\.\\d\\d\\.\\d\\d , Time = \\d\\d:\\d\\d$");
        QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
        // The pattern above cannot tell the order of the parts, as 04.01.27 fits it as well as
        // 27.01.04. This comparison with the real date does.
        if (QDate::currentDate() == dayBefore) // not across midnight
            QVERIFY2(text.startsWith("Today = " + dayBefore.toString("yy.MM.dd") + " , "), qPrintable(text));
        QVERIFY(frmList->findChild<QTimer *>("Timer1")->isActive());
        // The timer has to stop with the window, so that a hidden list does not go on updating its
        // clock.
        frmList->hide();
        QVERIFY(!frmList->findChild<QTimer *>("Timer1")->isActive());
    }

    void clickingTheMarkColumnToggles()
    {
        fill({{"a", 0}, {"b", 10}, {"c", 5}});
        clickCell(1, 0);
        QCOMPARE(listMark(1), QString(" >>"));
        QVERIFY(frmList->session().list().IsSelected(1));
        QCOMPARE(listLabel("lblSelectNum"), QString("1"));
        QCOMPARE(listLabel("lblSelectSize"), QString("10 bytes"));
        // A second click does not change the current cell, so a toggle that waited for such a
        // change alone would miss it.
        clickCell(1, 0); // the current cell again
        QCOMPARE(listMark(1), QString());
        QCOMPARE(listLabel("lblSelectNum"), QString("0"));
        QCOMPARE(listLabel("lblSelectSize"), QString("0 byte"));

        // Clicks in the other five columns move the current cell but must leave the mark of the
        // row alone.
        for (int column = 1; column < 6; ++column)
            clickCell(2, column);
        QVERIFY(!frmList->session().list().IsSelected(2));
        QCOMPARE(listLabel("lblSelectNum"), QString("0"));
    }

    // A mark by hand is counted from the marks the session keeps, not by a
    // pass over the list (a million rows would take milliseconds a click):
    // only select-all, clear-all and the like take the marks afresh.
    void aClickCountsWithoutAPassOverTheList()
    {
        // Each size fills its own decimal place, so a sum names the rows behind it. Marking c
        // gives 300, adding a gives 301, taking c away leaves 1, and adding d gives 4,001.
        fill({{"a", 1}, {"b", 20}, {"c", 300}, {"d", 4000}});
        int taken = 0;
        // The session calls this hook when it takes the marks afresh from the list, so the counter
        // grows with each full pass and stays still for a mark that is merely added or removed.
        frmList->session().marksTaken = [&] { ++taken; };
        const struct {
            int row;
            const char *count, *size;
        } clicks[] = {{2, "1", "300 bytes"}, {0, "2", "301 bytes"}, {2, "1", "1 bytes"}, {3, "2", "4,001 bytes"}};
        // The first click may take the marks the fill left; no other does.
        clickCell(clicks[0].row, 0);
        const int afterFirst = taken;
        QVERIFY(afterFirst <= 1);
        QCOMPARE(listLabel("lblSelectNum"), QString(clicks[0].count));
        // The first click was made above, where one pass was allowed. The remaining ones are
        // compared with the count taken after it.
        for (const auto &click : std::span(clicks).subspan(1)) {
            clickCell(click.row, 0);
            QCOMPARE(listLabel("lblSelectNum"), QString(click.count));
            QCOMPARE(listLabel("lblSelectSize"), QString(click.size));
        }
        QCOMPARE(taken, afterFirst);
        frmList->findChild<QAction *>("SetSelect")->trigger();
        QCOMPARE(listLabel("lblSelectNum"), QString("4"));
        // Select-all is allowed exactly one pass. The click after it must work from the marks
        // taken then: all four files make 4,321 bytes, and without the 20 of b 4,301 remain.
        QCOMPARE(taken, afterFirst + 1);
        clickCell(1, 0);
        QCOMPARE(listLabel("lblSelectNum"), QString("3"));
        QCOMPARE(listLabel("lblSelectSize"), QString("4,301 bytes"));
        QCOMPARE(taken, afterFirst + 1);
        // The hook refers to a local variable, so it is taken off before that variable goes out of
        // scope.
        frmList->session().marksTaken = nullptr;
    }

    void arrowKeysThroughTheMarkColumnToggleEveryRowEntered()
    {
        // The click marks a, and the two steps down enter b and c and mark them. The step up
        // enters b a second time and takes its mark away, while c, which is only left, keeps its
        // own. Two marks remain.
        fill({{"a", 1}, {"b", 2}, {"c", 3}});
        clickCell(0, 0);
        QTest::keyClick(frmList->ResultList(), Qt::Key_Down);
        QTest::keyClick(frmList->ResultList(), Qt::Key_Down);
        QCOMPARE(QStringList({listMark(0), listMark(1), listMark(2)}), QStringList({" >>", " >>", " >>"}));
        QTest::keyClick(frmList->ResultList(), Qt::Key_Up);
        QCOMPARE(listMark(1), QString());
        QCOMPARE(listLabel("lblSelectNum"), QString("2"));
        // Moving sideways into another column changes nothing.
        QTest::keyClick(frmList->ResultList(), Qt::Key_Right);
        QCOMPARE(listLabel("lblSelectNum"), QString("2"));
    }

    void selectAllAndNone()
    {
        fill({{"a", 0}, {"b", 10}, {"c", 5}});
        frmList->findChild<QAction *>("SetSelect")->trigger();
        QCOMPARE(listLabel("lblSelectNum"), QString("3"));
        QCOMPARE(listLabel("lblSelectSize"), QString("15 bytes"));
        QCOMPARE(listMark(0), QString(" >>"));
        frmList->findChild<QAction *>("ResetSelect")->trigger();
        QCOMPARE(listLabel("lblSelectNum"), QString("0"));
        QCOMPARE(listLabel("lblSelectSize"), QString("0 byte"));
        QCOMPARE(listMark(2), QString());

        // The label says "byte" for zero only. A single byte is already written with "bytes".
        fill({{"one", 1}});
        frmList->findChild<QAction *>("SetSelect")->trigger();
        QCOMPARE(listLabel("lblSelectSize"), QString("1 bytes"));

        // The first size is too large for a signed 32-bit number and the sum is too large for an
        // unsigned one, so a narrower type anywhere in the counting would show up in the labels.
        fill({{"big", 3'000'000'000LL}, {"bigger", 2'000'000'001LL}});
        frmList->findChild<QAction *>("SetSelect")->trigger();
        QCOMPARE(listLabel("lblSelectSize"), QString("5,000,000,001 bytes"));
        QCOMPARE(listLabel("lblFindSize"), QString("5,000,000,001 bytes"));
    }

    void fillClearsMarksAndReturnsTheTotal()
    {
        fill({{"a", 7}, {"b", 8}});
        frmList->session().list().Select(0);
        // Select() changes the list behind the window's back. This call tells the window which
        // rows changed, here only the first.
        frmList->marksChanged(0, 0);
        // Taking the list over again clears the marks in the list itself, not just in the grid,
        // and still returns the full sum of 7 and 8.
        QCOMPARE(frmList->SetDataTofrmList(), 15.0);
        QCOMPARE(listMark(0), QString());
        QVERIFY(!frmList->session().list().IsSelected(0));
    }

    void aNewSearchLetsGoOfTheRowsAndKeepsTheRowHeight()
    {
        // The grid's row header is made anew for a search (the old one kept
        // memory for every row of the last list): its settings stay.
        fill({{"a", 1}, {"b", 2}, {"c", 3}});
        // The grid itself stays, so this pointer holds through the whole test. Its row header is
        // replaced, which is why verticalHeader() is asked for again at each check.
        gravlin::ResultGridView *grid = frmList->ResultList();
        QFont large = grid->font();
        // A font much larger than the starting one makes the row height differ from the default,
        // so a new header that had lost its setting would be noticed.
        large.setPointSize(large.pointSize() + 9);
        gravlin::GridFont::apply(*grid, large);
        const int rowHeight = grid->verticalHeader()->defaultSectionSize();
        QCOMPARE(grid->rowHeight(2), rowHeight);
        frmList->dropListForSearch();
        QCOMPARE(frmList->session().list().Count(), 0);
        QCOMPARE(frmList->model()->rowCount(), 0);
        QCOMPARE(grid->verticalHeader()->count(), 0);
        QVERIFY(grid->verticalHeader()->isHidden());
        QCOMPARE(grid->verticalHeader()->defaultSectionSize(), rowHeight);
        // A second list shows that the new header is connected to the model: it has to count the
        // new rows and give them the kept height.
        fill({{"d", 4}, {"e", 5}});
        QCOMPARE(grid->verticalHeader()->count(), 2);
        QCOMPARE(grid->rowHeight(1), rowHeight);
        QCOMPARE(names(), QStringList({"d", "e"}));
    }

    void aNewSearchGivesBackWhatTheGridHeldForTheRows()
    {
        // Qt keeps a row header's memory for its rows (8 bytes a row) after
        // the rows are gone; a search must not run beside that of the last
        // list. The list is emptied first, so only the grid's part is left.
        constexpr int kRows = 300000;
        // This vector lives until the end of the test, so its memory is part of both measurements
        // and cancels out.
        std::vector<std::pair<std::string, int64_t>> files;
        for (int i = 0; i < kRows; ++i)
            files.emplace_back("f" + std::to_string(i), i);
        fill(files);
        QCOMPARE(frmList->ResultList()->verticalHeader()->count(), kRows);
        frmList->session().list().Clear();
        frmList->SetDataTofrmList();
        QCOMPARE(frmList->model()->rowCount(), 0);
        // Counts the bytes in use on the heap together with those in separately mapped blocks.
        // glibc usually maps large blocks on their own, so a header's array for this many rows
        // could be missing from the first figure alone.
        const auto inUse = [] {
            const struct mallinfo2 now = mallinfo2();
            return now.uordblks + now.hblkhd;
        };
        const std::size_t before = inUse();
        frmList->dropListForSearch();
        const std::size_t after = inUse();
        // Asks for at least nine tenths of 8 bytes a row: 300,000 rows make 2,400,000 bytes, of
        // which 2,160,000 must be gone. The amount is added to the left side because the values
        // are unsigned and a difference would wrap if memory had grown.
        QVERIFY2(after + 8 * std::size_t{kRows} * 9 / 10 <= before,
                 qPrintable(QString("%1 -> %2 bytes").arg(before).arg(after)));
    }

    void draggingAColumnBorderNarrowsThePathColumn()
    {
        fill({{"a", 1}});
        QHeaderView *header = frmList->ResultList()->horizontalHeader();
        const int pathBefore = header->sectionSize(5);
        const int nameBefore = header->sectionSize(1);
        // The last pixel that still belongs to the name column. It is close enough to the border
        // for the header to start a resize instead of a click on the title.
        const int border = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
        const int y = header->height() / 2;
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(border, y));
        // The event is built by hand so that it reports the left button as held. The header gives
        // up a drag when a move arrives with no button down.
        QMouseEvent move(QEvent::MouseMove, QPointF(border + 40, y), header->viewport()->mapToGlobal(QPointF(border + 40, y)),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &move);
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(border + 40, y));
        QCOMPARE(header->sectionSize(1), nameBefore + 40);
        // The 40 pixels the name column gains must come out of the path column, so the grid's full
        // width stays the same. The check is repeated for a while because the path column may
        // follow only once events have been processed.
        QTRY_COMPARE(header->sectionSize(5), pathBefore - 40);
    }

    void sortByDescendingSizeAndMarksAreCleared()
    {
        fill({{"small", 1}, {"large", 900}, {"middle", 50}});
        frmList->session().list().Select(1);
        // Select() alone does not touch the labels. This recount brings them in line with the mark
        // before the sort is tried.
        frmList->CountSelectFiles();

        // Cancel keeps the order and the marks.
        answerSortDialog("サイズ", "降順", false);
        frmList->findChild<QAction *>("Sort1")->trigger();
        QCOMPARE(frmList->session().list().Items(0).Name, std::string("small"));
        QVERIFY(frmList->session().list().IsSelected(1));

        // The previous answer was used up by the cancelled dialog, so a new one is registered for
        // the second run.
        answerSortDialog("サイズ", "降順", true);
        frmList->findChild<QAction *>("Sort1")->trigger();
        QCOMPARE(frmList->session().list().Items(0).Name, std::string("large"));
        QCOMPARE(frmList->session().list().Items(2).Name, std::string("small"));
        QCOMPARE(frmList->model()->data(frmList->model()->index(0, 1)).toString(), QString("large"));
        for (int row = 0; row < 3; ++row)
            QVERIFY(!frmList->session().list().IsSelected(row));
        QCOMPARE(listLabel("lblSelectNum"), QString("0"));
        QVERIFY(frmList->isVisible());
        QVERIFY(!frmSearch->isVisible());
        // The progress window is hidden again by now, but the caption left on it shows that the
        // sort had put it into its sort mode.
        QCOMPARE(frmSearch->windowTitle(), QString("ソート中…"));
    }

    void saveReportsSuccess()
    {
        fill({{"a", 1}});
        QTemporaryDir dir;
        const QString target = dir.filePath("list.csv");
        frmList->saveDialog()->setDirectory(dir.path());
        SeenMessage *seen = nullptr;
        // The lambda may capture by reference here, because it runs inside the trigger() call
        // below, while these variables still exist.
        whenModalShows([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            // A failed check in the lambda leaves the lambda only, not the test. The test notices
            // through the pointer, which then stays null.
            QVERIFY(dialog);
            QCOMPARE(dialog->nameFilters(),
                     QStringList({"テキスト・ファイル(*.txt)", "カンマ区切り(*.csv)", "全てのファイル(*.*)"}));
            // This is the object name of the name field in Qt's own file dialog, so the test
            // depends on that dialog being used and not one of the desktop's.
            dialog->findChild<QLineEdit *>("fileNameEdit")->setText("list.csv");
            // Registered while the file dialog is still open, so that the answer waits for the box
            // that follows and is not spent on the file dialog.
            seen = answerNextMessageBox();
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        frmList->findChild<QAction *>("SaveAs1")->trigger();
        QVERIFY(seen);
        QTRY_VERIFY(seen->seen);
        QCOMPARE(seen->icon, QMessageBox::Information);
        QCOMPARE(seen->text, "検索結果を、以下のファイルに出力しました\nファイル名：" + target);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().startsWith("\"File Name\""));
    }

    void saveReportsAFileThatCannotBeWritten()
    {
        fill({{"a", 1}});
        // A folder without write permission stops a user; root writes through
        // permission bits, so then /proc, where nobody creates files, stands
        // in for it.
        QTemporaryDir dir;
        const bool root = geteuid() == 0;
        const QString folder = root ? "/proc" : dir.filePath("locked");
        const QString name = "list.txt";
        if (!root) {
            QVERIFY(QDir().mkdir(folder));
            // Read and enter rights stay, so the dialog can still open the folder and list it.
            // Only creating the file fails.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        }
        frmList->saveDialog()->setDirectory(folder);
        SeenMessage *seen = nullptr;
        whenModalShows([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            dialog->findChild<QLineEdit *>("fileNameEdit")->setText(name);
            seen = answerNextMessageBox();
            QMetaObject::invokeMethod(dialog, "accept");
        });
        frmList->findChild<QAction *>("SaveAs1")->trigger();
        // The pointer is tested first, since it is still null if the file dialog never came up.
        QTRY_VERIFY(seen && seen->seen);
        QCOMPARE(seen->icon, QMessageBox::Critical);
        QCOMPARE(seen->text, QString("ファイル・エラー\n検索結果をファイルに出力することがきませんでした"));
        // A failed save costs the user nothing: the window stays open and the list keeps its file,
        // ready for another try.
        QVERIFY(frmList->isVisible());
        QCOMPARE(frmList->session().list().Count(), 1);
    }

    // At the default width of 100 pixels the grid showed "copy_of_10.…"
    // while the path column had hundreds of pixels to spare.
    void theNameColumnFitsTheLongestNameUntilTheUserSetsAWidth()
    {
        using Model = gravlin::FileListModel;
        // The widths are asked for through frmList on each call. The test recreates the forms
        // twice, and a header pointer kept from before would then dangle.
        const auto nameWidth = [] { return frmList->ResultList()->horizontalHeader()->sectionSize(Model::NameColumn); };
        const auto gridWidth = [] { return frmList->ResultList()->viewport()->width(); };
        frmList->resize(1000, 500);
        // The new size may arrive only after some events, and the fitted width depends on the
        // width of the grid, so the test waits before filling the list.
        QTRY_COMPARE(frmList->width(), 1000);

        // First run: wide enough for the longest name, the rest to the path.
        const QStringList shown = {"a.txt", "copy_of_10_holiday_photos_2024.jpg", "a\"b,c.txt", "長い名前のファイル.txt"};
        std::vector<std::pair<std::string, int64_t>> files;
        for (const QString &name : shown)
            files.emplace_back(name.toStdString(), 1);
        fill(files);
        const QFontMetrics metrics(frmList->ResultList()->font());
        for (const QString &name : shown)
            QVERIFY2(metrics.horizontalAdvance(name) < nameWidth(), qPrintable(name + " " + QString::number(nameWidth())));
        // QTableView declares this method protected, while it is public in its base class, hence
        // the cast. The hint includes the cell's margins and so asks for more than the bare text
        // width above.
        QVERIFY(static_cast<QAbstractItemView *>(frmList->ResultList())->sizeHintForColumn(Model::NameColumn) <= nameWidth());
        QCOMPARE(lastColumnEnd(), frmList->ResultList()->viewport()->width() - 8);

        // A very long name takes no more than a share of the grid; the path
        // column keeps the larger part.
        fill({{std::string(300, 'x') + ".txt", 1}, {"a.txt", 1}});
        QVERIFY2(nameWidth() <= gridWidth() / 2, qPrintable(QString::number(nameWidth())));
        // The lower bound matters too: a name of 304 characters must not drive the column back to
        // a narrow default. Its width has to lie between a quarter and a half of the grid.
        QVERIFY(nameWidth() >= gridWidth() / 4);
        QVERIFY(frmList->ResultList()->horizontalHeader()->sectionSize(Model::PathColumn) > nameWidth());

        // The fitted width is no choice of the user's: it is fitted again
        // next time, to the names shown then.
        frmList->close();
        // The file holds the marker for a fitted width and not the pixels in use. Stored pixels
        // would look like a choice of the user at the next start and switch the fitting off.
        QCOMPARE(gravlin::readListSettings(m_settings).columnWidths[Model::NameColumn], gravlin::kFittingWidth);
        gravlin::destroyStandingForms();
        gravlin::createStandingForms();
        frmList->resize(1000, 500);
        frmList->show();
        QVERIFY(waitUntilActive(frmList));
        fill({{"short.txt", 1}, {"copy_of_10_holiday_photos_2024.jpg", 1}});
        // The metrics were copied from the grid of the first window and stay usable after it is
        // gone, as they are a value and not tied to the widget.
        QVERIFY(metrics.horizontalAdvance("copy_of_10_holiday_photos_2024.jpg") < nameWidth());

        // A width the user sets stays, over new lists and a restart.
        frmList->ResultList()->horizontalHeader()->resizeSection(Model::NameColumn, 90);
        // A name of 84 characters would widen a fitted column well beyond 90 pixels, so a width
        // that stays at 90 proves that fitting is off.
        fill({{std::string(80, 'y') + ".txt", 1}});
        QCOMPARE(nameWidth(), 90);
        frmList->close();
        QCOMPARE(gravlin::readListSettings(m_settings).columnWidths[Model::NameColumn], 90);
        gravlin::destroyStandingForms();
        gravlin::createStandingForms();
        frmList->show();
        QVERIFY(waitUntilActive(frmList));
        fill({{std::string(80, 'z') + ".txt", 1}});
        QCOMPARE(nameWidth(), 90);
    }

    void widthsFontAndTrashSurviveARestart()
    {
        fill({{"a", 1}});
        QHeaderView *header = frmList->ResultList()->horizontalHeader();
        header->resizeSection(1, 180);
        QFont font = frmList->ResultList()->font();
        // Only size and weight are changed. The family is left as it was, so the font name in the
        // settings file must come through unchanged as well.
        font.setPointSize(14);
        font.setBold(true);
        frmList->ResultList()->setFont(font);
        // The action starts checked, so triggering it once turns the trash off. The last check
        // reads that choice back after the restart.
        frmList->findChild<QAction *>("Trash")->trigger();
        // Leaves the window by its own command instead of close(), and the settings have to be
        // written on this way out too.
        frmList->findChild<QAction *>("Cansel1")->trigger();
        QVERIFY(!frmList->isVisible());

        gravlin::destroyStandingForms();
        gravlin::createStandingForms();
        // The new window has not been shown yet, so width and font must already be applied when
        // the forms are created.
        QCOMPARE(frmList->ResultList()->horizontalHeader()->sectionSize(1), 180);
        QCOMPARE(frmList->ResultList()->font().pointSize(), 14);
        QVERIFY(frmList->ResultList()->font().bold());
        QCOMPARE(frmList->ResultList()->font().family(), font.family());
        QCOMPARE(gravlin::readListSettings(m_settings).fontName, std::string("Terminal"));
        QVERIFY(!frmList->useTrash());
    }

    void anUnwritableSettingsFileIsReportedOnceAndTheWindowStillCloses()
    {
        QTemporaryDir dir;
        // An ordinary file stands where the path needs a folder. Unlike missing permissions, this
        // stops root as well, so the test needs no second way.
        QFile blocker(dir.filePath("plain"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const std::string name = (dir.filePath("plain") + "/gravlin.INI").toStdString();
        gravlin::setSettingsFilePath(name);
        // The answer is registered before close(), because the message box opens inside that call
        // and would otherwise wait for somebody to press its button.
        SeenMessage *first = answerNextMessageBox();
        frmList->close();
        QTRY_VERIFY(first->seen);
        QCOMPARE(first->text, QString::fromStdString(name) + " に書き込めません");
        QVERIFY(!frmList->isVisible());

        frmList->show();
        // This answer is expected to stay unused. It would take the box away if one came, so that
        // the test fails instead of hanging, and cleanup() drops it.
        SeenMessage *second = answerNextMessageBox();
        const int shownBefore = modalWindowsShown();
        frmList->close();
        // The settings are written while the window closes; a box about
        // them would have shown by the time close() returns.
        drainEvents();
        QVERIFY(!second->seen);
        // Counts every modal window, so a report in some other form than a message box would be
        // noticed too.
        QCOMPARE(modalWindowsShown(), shownBefore);
        QVERIFY(!frmList->isVisible());
    }

    void theContentColumnShowsOnlyForAListWithContentGroups()
    {
        QHeaderView *header = frmList->ResultList()->horizontalHeader();
        const int room = frmList->ResultList()->viewport()->width();
        fill({{"a", 1}, {"b", 2}});
        QCOMPARE(frmList->model()->columnCount(), 6);
        // The right edge of a plain list is the measure for the two checks below: the content
        // column may neither push the grid wider nor leave a gap once it has gone.
        const int plainEnd = lastColumnEnd();
        QVERIFY(plainEnd <= room);
        QVERIFY(!frmList->findChild<QAction *>("KeepOneOfEach1")->isEnabled());

        fillGroups({{"a", 1}, {"b", 0}, {"c", 2}, {"d", 1}, {"e", 2}});
        QCOMPARE(frmList->model()->columnCount(), 7);
        QCOMPARE(frmList->model()->headerData(6, Qt::Horizontal).toString(), QString("同一内容"));
        // Group 0 stands for a file without a group and is shown as an empty cell, not as a zero.
        QCOMPARE(column(6), QStringList({"1", "", "2", "1", "2"}));
        // It stands after "Path / LZH", whole, and the path column gives it
        // its room: the grid ends where it ended before.
        QVERIFY(header->sectionSize(6) >= header->fontMetrics().horizontalAdvance("同一内容"));
        QVERIFY(header->sectionViewportPosition(6) > header->sectionViewportPosition(5));
        QCOMPARE(lastColumnEnd(), plainEnd);
        QVERIFY(frmList->findChild<QAction *>("KeepOneOfEach1")->isEnabled());

        // A list of another search looks as before.
        fill({{"a", 1}});
        QCOMPARE(frmList->model()->columnCount(), 6);
        QCOMPARE(lastColumnEnd(), plainEnd);
        QVERIFY(!frmList->findChild<QAction *>("KeepOneOfEach1")->isEnabled());
    }

    void keepOneOfEachLeavesOneUnmarkedPerGroup()
    {
        // The command stands in the pop-up menu and in the File menu, after
        // "ソート".
        QAction *keepOne = frmList->findChild<QAction *>("KeepOneOfEach1");
        QCOMPARE(keepOne->text(), QString("各グループで1つを残して選択"));
        const QList<QAction *> file = frmList->findChild<QMenu *>("menuFile")->actions();
        // The place is checked relative to the sort command and not by a fixed index, so other
        // entries can be added above both.
        QCOMPARE(file.indexOf(keepOne), file.indexOf(frmList->findChild<QAction *>("Sort1")) + 1);
        bool inPopup = false;
        // The pop-up menu is recognised by its content: it is the one that holds the select-all
        // action, and the command has to stand in that same menu.
        for (QMenu *menu : frmList->findChildren<QMenu *>())
            inPopup = inPopup || (menu->actions().contains(frmList->findChild<QAction *>("SetSelect")) && menu->actions().contains(keepOne));
        QVERIFY(inPopup);

        // Group 2 holds a, f and g, and group 1 holds b and e. The first of each stays unmarked,
        // so e, f and g are marked, and c keeps the mark it had. That makes four marks of 10 bytes
        // each.
        fillGroups({{"a", 2}, {"b", 1}, {"c", 0}, {"d", 0}, {"e", 1}, {"f", 2}, {"g", 2}});
        // The files outside the groups keep their marks; in each group the
        // first file of the list's order is the one left unmarked.
        frmList->session().list().Select(2);
        // This mark sits on the very file its group keeps, so the command has to take marks away
        // as well as set them.
        frmList->session().list().Select(0);
        frmList->CountSelectFiles();
        // It asks how the file that stays is chosen; OK with no criterion
        // checked (as on the first run) keeps the first of each group.
        const ModalAnswer answer = answerKeepChoice(true, [](TfrmKeepChoice *dialog) {
            QVERIFY(dialog->choice() == gravlin::KeepChoice{});
        });
        keepOne->trigger();
        QVERIFY(answer.answered());
        QCOMPARE(column(0), QStringList({"", "", " >>", "", " >>", " >>", " >>"}));
        QCOMPARE(listLabel("lblSelectNum"), QString("4"));
        QCOMPARE(listLabel("lblSelectSize"), QString("40 bytes"));
    }

    void aCommandOnTheShownListLocksItWhileItsWorkRuns_data()
    {
        QTest::addColumn<QString>("command");
        // The marks expected after the command. For "keep", a is the only one of its group and b
        // the first of its group, so both lose their marks. Only d is left over in a group, and c
        // is in none. A refill clears everything.
        QTest::addColumn<QStringList>("marks");
        // Groups a: 2, b: 1, c: none, d: 1, each file marked before.
        QTest::newRow("keep one of each") << "keep" << QStringList({"", "", " >>", " >>"});
        QTest::newRow("refill") << "refill" << QStringList({"", "", "", ""});
    }

    void aCommandOnTheShownListLocksItWhileItsWorkRuns()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, marks);
        fillGroups({{"a", 2}, {"b", 1}, {"c", 0}, {"d", 1}});
        frmList->findChild<QAction *>("SetSelect")->trigger();
        QAction *find = frmList->findChild<QAction *>("Find1");
        QVERIFY(find->isEnabled());
        // While the work runs the window stays shown, but neither its grid
        // nor its commands touch the list.
        bool findEnabled = true;
        // The flags start at the opposite of what is expected, so the test fails if the gate's
        // callback never runs.
        bool gridUpdates = true;
        bool cellRead = true;
        int rows = -1;
        // The callback only takes notes and the checks follow after the command. A failed check in
        // here would leave just the lambda and let the test go on.
        WorkGate gate([&](int) {
            findEnabled = find->isEnabled();
            gridUpdates = frmList->ResultList()->updatesEnabled();
            cellRead = frmList->model()->data(frmList->model()->index(0, 1)).isValid();
            rows = frmList->model()->rowCount();
        });
        if (command == "keep") {
            // The answer object is needed for this command alone, as the refill asks nothing. It
            // is declared in the branch and checked there, before it goes out of scope.
            const ModalAnswer answer = answerKeepChoice(true);
            frmList->findChild<QAction *>("KeepOneOfEach1")->trigger();
            QVERIFY(answer.answered());
        } else
            frmList->SetDataTofrmList();
        QVERIFY(!gate.timedOut());
        // Each of the two commands does its work in one piece, so the state noted in the callback
        // belongs to that single run.
        QCOMPARE(gate.started(), 1);
        QVERIFY(!findEnabled);
        QVERIFY(!gridUpdates);
        QVERIFY(!cellRead);
        // The model goes on reporting its four rows while it refuses their data. The grid
        // therefore keeps its shape during the work and only stops reading from the list.
        QCOMPARE(rows, 4);
        // Given back afterwards.
        QVERIFY(find->isEnabled());
        QVERIFY(frmList->ResultList()->updatesEnabled());
        QCOMPARE(column(0), marks);
        QCOMPARE(column(1), QStringList({"a", "b", "c", "d"}));
        QCOMPARE(listLabel("lblSelectNum"), QString::number(marks.count(" >>")));
    }

    void sortByTheContentGroup_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("ascending") << "昇順" << QStringList({"b", "d", "a", "e", "c", "f"});
        // Descending turns the order of the groups around but not that of the names within a
        // group: c still comes before f. The files are filled in as f to a, so a sort that left
        // equal groups as they were would give f before c.
        QTest::newRow("descending") << "降順" << QStringList({"c", "f", "a", "e", "b", "d"});
    }

    void sortByTheContentGroup()
    {
        QFETCH(QString, order);
        QFETCH(QStringList, sorted);
        // Offered only for a list with content groups.
        bool offered = true;
        // The dialog is only looked at and then rejected, so the sort itself does not run. The
        // flag starts as true and proves that the button was really asked.
        whenModalShows([&](QWidget *modal) {
            auto *choice = modal->findChild<QRadioButton *>("rbContent");
            QVERIFY(choice);
            QCOMPARE(choice->text(), QString("同一内容"));
            offered = choice->isEnabled();
            static_cast<QDialog *>(modal)->reject();
        });
        fill({{"a", 1}});
        frmList->findChild<QAction *>("Sort1")->trigger();
        QVERIFY(!offered);

        // Ungrouped files take part as group 0, so b and d come first in ascending order and last
        // in descending order.
        fillGroups({{"f", 2}, {"e", 1}, {"d", 0}, {"c", 2}, {"b", 0}, {"a", 1}});
        answerSortDialog("同一内容", order, true);
        frmList->findChild<QAction *>("Sort1")->trigger();
        // The list and the grid's name column are both compared, so a sort that the grid has not
        // taken up fails as well.
        QCOMPARE(names(), sorted);
        QCOMPARE(column(1), sorted);
    }

    void contentSettingsSurviveOpeningAndClosing()
    {
        // Values the window has no control for, and the content column's
        // width, are written back as they were read.
        gravlin::ListSettings stored = gravlin::readListSettings(m_settings);
        stored.contentThreads = 3;
        stored.contentColumnWidth = 77;
        // Written while the old forms still stand and before the new ones read it. Destroying the
        // forms must not write their own values over it.
        QVERIFY(gravlin::writeListSettings(m_settings, stored).ok);
        gravlin::destroyStandingForms();
        gravlin::createStandingForms();
        // The new forms have handed the stored value on to the session, where the content search
        // finds it.
        QCOMPARE(frmList->session().content()->settings.threads, 3);
        frmList->show();
        // This list has no content column, so on closing there is no section whose width could be
        // read. The stored 77 has to be written back all the same.
        fill({{"a", 1}});
        frmList->close();
        QCOMPARE(gravlin::readListSettings(m_settings).contentThreads, 3);
        QCOMPARE(gravlin::readListSettings(m_settings).contentColumnWidth, 77);

        // A width the user sets is kept, also through a list without the
        // column, and the next window shows the column with it.
        frmList->show();
        fillGroups({{"a", 1}, {"b", 1}});
        QHeaderView *header = frmList->ResultList()->horizontalHeader();
        QCOMPARE(header->sectionSize(6), 77);
        header->resizeSection(6, 90);
        // The plain list removes the column before the window closes. The new width of 90 must
        // have been remembered by then, or the close below would write the old 77.
        fill({{"a", 1}});
        frmList->close();
        QCOMPARE(gravlin::readListSettings(m_settings).contentColumnWidth, 90);
        gravlin::destroyStandingForms();
        gravlin::createStandingForms();
        frmList->show();
        fillGroups({{"a", 1}, {"b", 1}});
        QCOMPARE(frmList->ResultList()->horizontalHeader()->sectionSize(6), 90);
    }
};

QTEST_MAIN(ResultListTest)
#include "tst_result_list.moc"

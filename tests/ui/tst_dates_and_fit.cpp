// Dates in one form wherever the program shows or writes one, and texts that
// are shown whole: grid columns at their default widths, message box
// captions, the help window's place.

#include <functional>
#include <memory>

#include <QtTest>

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGroupBox>
#include <QListView>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QScreen>
#include <QTemporaryDir>

#include "app/TAboutBox.h"
#include "app/TfrmMain.h"
#include "app/standing_forms.h"
#include "common/dos_time.h"
#include "common/file_dialog.h"
#include "common/help_window.h"
#include "common/message_dialog.h"
#include "fileops/messages.h"
#include "results/TfrmKeepChoice.h"
#include "results/TfrmList.h"
#include "results/TfrmSortCondition.h"
#include "results/file_list_model.h"
#include "results/result_grid_view.h"
#include "results/settings_file.h"
#include "selection/TfInpDlg.h"
#include "selection/TfSetDate.h"
#include "selection/TfrmCondition.h"
#include "ui_TfrmMain.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

uint32_t dos(const QDateTime &when)
{
    return gravlin::packDosDateTime({when.date().year(), when.date().month(), when.date().day(), when.time().hour(),
                                     when.time().minute(), when.time().second()});
}

QString cell(int row, int column)
{
    return frmList->model()->data(frmList->model()->index(row, column)).toString();
}

void showList()
{
    const double total = frmList->SetDataTofrmList();
    frmList->showFoundTotals(frmList->session().list().Count(), total);
}

// Picks a day in the date dialog that the condition dialog's "…" opens.
void pickDay(const QDate &day)
{
    answerDateDialog(day, true);
    frmCondition->findChild<QPushButton *>("btnDate")->click();
}

// What a message box looked like when it showed.
struct SeenBox {
    bool seen = false;
    QString caption;
    int width = 0;
};

// The record is shared with the answer, which may run after the test
// function has let go of it (or never, when no box shows).
std::shared_ptr<SeenBox> measureNextMessageBox()
{
    auto seen = std::make_shared<SeenBox>();
    whenModalShows([](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; },
                   [seen](QWidget *modal) {
                       seen->seen = true;
                       seen->caption = modal->windowTitle();
                       seen->width = modal->frameGeometry().width();
                       qobject_cast<QMessageBox *>(modal)->done(QMessageBox::Ok);
                   });
    return seen;
}

void addLocaleRows()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("day1950");
    QTest::addColumn<QString>("day2026");
    QTest::newRow("C/POSIX") << QLocale::c() << "1950-06-15" << "2026-12-16";
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "6/15/1950" << "12/16/2026";
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "15.06.1950" << "16.12.2026";
    QTest::newRow("ja_JP") << QLocale(QLocale::Japanese, QLocale::Japan) << "1950/06/15" << "2026/12/16";
}

} // namespace

class DatesAndFitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { withoutArchiver(); }

    void init()
    {
        useTemporarySettings();
        gravlin::createStandingForms();
    }

    void cleanup()
    {
        cancelPendingAnswers();
        gravlin::HelpWindow::quit();
        gravlin::destroyStandingForms();
        QLocale::setDefault(QLocale::c());
    }

    void oneDateFormInGridStatusBarListAndDateDialog_data() { addLocaleRows(); }

    // A two-digit year read back a day of 1950 as 2050 (en_US "M/d/yy"), and
    // the C locale showed "16 Dec 2026" in the grid beside "26/12/16".
    void oneDateFormInGridStatusBarListAndDateDialog()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, day1950);
        QFETCH(QString, day2026);
        QLocale::setDefault(locale);

        // The grid and a saved list.
        const QDateTime now = QDateTime::currentDateTime();
        frmList->session().list().AddFile("fixed.txt", "/data/", 1, dos(QDateTime(QDate(2026, 12, 16), QTime(5, 14, 30))));
        frmList->session().list().AddFile("today.txt", "/data/", 1, dos(now));
        showList();
        QCOMPARE(cell(0, gravlin::FileListModel::DateColumn), day2026);
        QTemporaryDir dir;
        const std::string list = QFile::encodeName(dir.filePath("list.txt")).toStdString();
        QVERIFY(frmList->session().list().SaveToFile(list));
        QFile saved(QString::fromStdString(list));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY2(saved.readAll().contains((" , " + day2026 + " , ").toUtf8()), qPrintable(day2026));

        // The status bar's clock: two-digit year, month and day with the
        // separator of the grid's form.
        frmList->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmList));
        const QString clock = frmList->findChild<QLabel *>("PrtNow")->text();
        const QString separator = day2026.mid(day2026.indexOf(QRegularExpression("\\D")), 1);
        const QString today = now.date().toString("yy" + separator + "MM" + separator + "dd");
        if (QDate::currentDate() == now.date()) // not across midnight
            QVERIFY2(clock.startsWith("Today = " + today + " , Time = "), qPrintable(clock + " / " + today));
        frmList->hide();

        // The date dialog writes the year in full, and it reads back as the
        // same day.
        frmCondition->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmCondition));
        frmCondition->findChild<QCheckBox *>("chkDate")->click();
        pickDay(QDate(1950, 6, 15));
        auto *wanted = frmCondition->findChild<QLineEdit *>("WantDate");
        QTRY_COMPARE(wanted->text(), day1950);
        QCOMPARE(frmCondition->condition().day, QDate(1950, 6, 15));
        frmCondition->hide();
    }

    void defaultWidthsShowSizesDatesAndTimesWhole_data() { addLocaleRows(); }

    // At the default widths the grid showed "2,000,…", "16 Dec…" and "05:14:…".
    void defaultWidthsShowSizesDatesAndTimesWhole()
    {
        QFETCH(QLocale, locale);
        QLocale::setDefault(locale);
        // The window measures its columns when it is made, in the locale of
        // that moment.
        gravlin::destroyStandingForms();
        gravlin::createStandingForms();
        for (int month = 1; month <= 12; ++month) {
            const int hour = month % 2 ? 10 : 23;
            frmList->session().list().AddFile("f", "/", Q_INT64_C(999999999999) - month,
                                      dos(QDateTime(QDate(2088, month, 28), QTime(hour, 58, 58))));
        }
        showList();
        frmList->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmList));

        gravlin::ResultGridView *grid = frmList->ResultList();
        const QHeaderView *header = grid->horizontalHeader();
        const QFontMetrics metrics(grid->font());
        using Model = gravlin::FileListModel;
        for (const int column : {Model::SizeColumn, Model::DateColumn, Model::TimeColumn}) {
            const int width = header->sectionSize(column);
            // What the view itself asks for its column, and the bare text.
            const int wanted = static_cast<QAbstractItemView *>(grid)->sizeHintForColumn(column);
            QVERIFY2(wanted <= width, qPrintable(QString("column %1 needs %2, has %3").arg(column).arg(wanted).arg(width)));
            for (int row = 0; row < frmList->session().list().Count(); ++row) {
                const QString text = cell(row, column);
                QVERIFY(!text.isEmpty());
                QVERIFY2(metrics.horizontalAdvance(text) < width, qPrintable(text));
            }
        }
        // The whole number, with the locale's separators where it has them.
        QCOMPARE(cell(0, Model::SizeColumn).remove(QRegularExpression("\\D")), QString("999999999998"));

        // A width the user set stays as it is, even a narrow one.
        frmList->ResultList()->horizontalHeader()->resizeSection(Model::SizeColumn, 30);
        frmList->close();
        gravlin::destroyStandingForms();
        gravlin::createStandingForms();
        QCOMPARE(frmList->ResultList()->horizontalHeader()->sectionSize(Model::SizeColumn), 30);
    }

    // Short messages made narrow boxes whose caption the window manager cut
    // to "Gr…lin" to fit the title bar's icon and buttons.
    void messageBoxCaptionsHaveRoomInTheTitleBar()
    {
        const QList<std::function<void()>> boxes = {
            [] { gravlin::showPlainMessage(nullptr, "Unlha Error !"); },
            [] { gravlin::showWarning(nullptr, "!"); },
            [] { gravlin::showInformation(nullptr, "!"); },
            [] { gravlin::showError(nullptr, "!"); },
            [] { gravlin::askQuestion(nullptr, "?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No); },
        };
        const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
        for (const auto &show : boxes) {
            const std::shared_ptr<SeenBox> seen = measureNextMessageBox();
            show();
            QVERIFY(seen->seen);
            // The caption, an icon and three buttons, each a line high at least.
            QVERIFY2(seen->width >= title.horizontalAdvance(seen->caption) + 6 * title.height(),
                     qPrintable(seen->caption + " " + QString::number(seen->width)));
        }
    }

    // A failure naming a file at the bottom of a tree 3,000 folders deep made
    // a warning 1,252 px tall whose OK button was below the screen: no box
    // is taller than the screen's free area, and its buttons are on it,
    // whatever the length of its lines or their number.
    void messageBoxesNeverOutgrowTheScreen()
    {
        QString deep = QStringLiteral("/tmp");
        while (deep.size() < 6000)
            deep += QStringLiteral("/d");
        deep += QStringLiteral("/a.txt");
        QString manyLines;
        for (int i = 0; i < 300; ++i)
            manyLines += QStringLiteral("/home/u/%1.txt\n").arg(i);
        const QString failure = gravlin::messages::fileFailure(deep.toStdString(), gravlin::messages::kCannotDeleteSuffix);
        const struct {
            const char *what;
            std::function<void()> show;
        } cases[] = {
            {"warning naming a deep file", [&] { gravlin::showWarning(nullptr, failure, "理由：No such file"); }},
            {"plain box, deep paths in text and details",
             [&] { gravlin::showPlainMessage(nullptr, deep + '\n' + deep, deep); }},
            {"plain box of many lines", [&] { gravlin::showPlainMessage(nullptr, manyLines); }},
            {"many lines below, deep paths above",
             [&] { gravlin::showPlainMessage(nullptr, deep + '\n' + manyLines + deep, manyLines); }},
            {"question of many lines",
             [&] { gravlin::askQuestion(nullptr, manyLines, QMessageBox::Yes | QMessageBox::No, QMessageBox::No); }},
        };
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        for (const auto &c : cases) {
            auto seen = std::make_shared<QRect>();
            auto button = std::make_shared<QRect>();
            auto shown = std::make_shared<QString>();
            whenModalShows([](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; },
                           [seen, button, shown](QWidget *modal) {
                               auto *box = qobject_cast<QMessageBox *>(modal);
                               *seen = box->frameGeometry();
                               *shown = box->text() + '\n' + box->informativeText();
                               QAbstractButton *answer = box->buttons().value(0);
                               *button = QRect(answer->mapToGlobal(QPoint(0, 0)), answer->size());
                               box->done(QMessageBox::Ok);
                           });
            c.show();
            QVERIFY2(!seen->isNull(), c.what);
            QVERIFY2(seen->height() <= screen.height(),
                     qPrintable(QString("%1: %2 px tall, the screen %3").arg(c.what).arg(seen->height()).arg(screen.height())));
            QVERIFY2(seen->contains(*button), c.what);
            // Nothing is left out but the middles of long lines: every line
            // is there, and a deep path keeps its beginning and its name.
            QVERIFY2(!shown->contains(QStringLiteral("/home/u/0.txt")) || shown->contains(QStringLiteral("/home/u/299.txt")),
                     c.what);
            if (shown->contains(QStringLiteral("/tmp/d/")))
                QVERIFY2(shown->contains(QChar(0x2026)) && shown->contains(QStringLiteral("/d/d/a.txt")), c.what);
        }
    }

    // A box that names a file (the session in use by another copy, a file
    // that could not be deleted) gives its text with Ctrl+C, details too.
    void messageBoxesCopyTheirTextWithCtrlC()
    {
        const struct {
            const char *what;
            std::function<void()> show;
            QString copied;
        } cases[] = {
            {"plain box", [] { gravlin::showPlainMessage(nullptr, "/tmp/a.db\n\n続けます。"); },
             QStringLiteral("/tmp/a.db\n\n続けます。")},
            {"warning with details", [] { gravlin::showWarning(nullptr, "/tmp/b.txt", "理由：No such file"); },
             QStringLiteral("/tmp/b.txt\n理由：No such file")},
        };
        for (const auto &c : cases) {
            QGuiApplication::clipboard()->clear();
            auto copied = std::make_shared<QString>();
            whenModalShows([](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; },
                           [copied](QWidget *modal) {
                               QVERIFY(waitUntilActive(modal));
                               QTest::keyClick(modal, Qt::Key_C, Qt::ControlModifier);
                               *copied = QGuiApplication::clipboard()->text();
                               qobject_cast<QMessageBox *>(modal)->done(QMessageBox::Ok);
                           });
            c.show();
            QCOMPARE(*copied, c.copied);
        }
    }

    // The sort dialog's caption showed as "ソート…ravlin" and the folder
    // dialog's side bar as "コンピ…": each window is as wide as its
    // caption in the title bar (with the program's name after it, the
    // bar's icon and buttons) and shows its own texts whole.
    void everyWindowHasRoomForItsTitleAndItsTexts()
    {
        QGuiApplication::setApplicationDisplayName("Gravlin");
        TFile groups;
        TfrmSortCondition sort;
        TfInpDlg month;
        TfSetDate day;
        TAboutBox about;
        TfrmKeepChoice keep(groups, gravlin::KeepChoice{});
        QFileDialog *folders = gravlin::newFileDialog(frmList);
        folders->setWindowTitle(QString::fromUtf8(gravlin::messages::kCopyFolderCaption));
        folders->setFileMode(QFileDialog::Directory);
        folders->setOption(QFileDialog::ShowDirsOnly);
        const QList<QWidget *> windows = {&sort, &month, &day, &about, &keep, folders, frmMain, frmCondition};
        const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
        for (QWidget *window : windows) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            const QString caption = window->windowTitle() + QString(" \u2014 Gravlin");
            QVERIFY2(window->frameGeometry().width() >= title.horizontalAdvance(caption) + 6 * title.height(),
                     qPrintable(caption + " " + QString::number(window->frameGeometry().width())));
            QStringList cut;
            for (QWidget *widget : window->findChildren<QWidget *>()) {
                if (!widget->isVisibleTo(window))
                    continue;
                auto *label = qobject_cast<QLabel *>(widget);
                auto *button = qobject_cast<QAbstractButton *>(widget);
                auto *box = qobject_cast<QGroupBox *>(widget);
                int needs = 0;
                if (qobject_cast<QPushButton *>(widget) || qobject_cast<QToolButton *>(widget)) {
                    // A push button's hint asks 80 pixels of any text; "→" needs less.
                    if (!button->text().isEmpty())
                        needs = button->fontMetrics().horizontalAdvance(QString(button->text()).remove('&')) + 4;
                } else if ((label && !label->wordWrap() && !label->text().isEmpty()) || (button && !button->text().isEmpty())
                           || (box && !box->title().isEmpty())) {
                    needs = widget->minimumSizeHint().width();
                }
                if (widget->width() < needs)
                    cut << widget->objectName() + " " + QString::number(widget->width()) + "<" + QString::number(needs);
            }
            if (auto *sideBar = window->findChild<QListView *>("sidebar")) {
                QVERIFY(sideBar->model()->rowCount() > 0);
                if (sideBar->viewport()->width() < sideBar->sizeHintForColumn(0))
                    cut << "sidebar " + QString::number(sideBar->viewport()->width());
            }
            QVERIFY2(cut.isEmpty(), qPrintable(window->objectName() + ": " + cut.join(", ")));
            window->hide();
        }
        delete folders;
    }

    // The help window opened in the top left corner under a window manager
    // that places new windows where there is room (openbox).
    void helpOpensCentredOnTheWindowThatAsks()
    {
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
        gravlin::HelpWindow &help = gravlin::HelpWindow::instance();
        help.setHelpFolder(GRAVLIN_BIN_DIR "/help/");
        QTest::mouseClick(frmMain->ui()->btHelp, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowExposed(&help));
        const QPoint offset = help.frameGeometry().center() - frmMain->frameGeometry().center();
        // Odd sizes round the centres apart by a pixel each way.
        QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QString("%1,%2").arg(offset.x()).arg(offset.y())));
        QVERIFY(frmMain->screen()->availableGeometry().contains(help.frameGeometry()));
    }
};

QTEST_MAIN(DatesAndFitTest)
#include "tst_dates_and_fit.moc"

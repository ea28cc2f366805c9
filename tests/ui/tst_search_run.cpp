#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/progress.h"

#include "app/TfrmMain.h"
#include "app/standing_forms.h"
#include "archiver/archiver_library.h"
#include "common/dos_time.h"
#include "results/TfrmList.h"
#include "results/file_list_model.h"
#include "search/TfrmSearch.h"
#include "selection/TfrmCondition.h"
#include "ui_TfrmMain.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

using Setup = std::function<void(TfrmCondition *)>;

void check(TfrmCondition *dialog, const char *name, bool on = true)
{
    auto *box = dialog->findChild<QCheckBox *>(name);
    QVERIFY2(box, name);
    if (box->isChecked() != on)
        box->click();
}

// "指定サイズ" > 15 and "指定ファイル名" *.doc, as a user fills them in.
void askSizeAboveFifteenAndDocs(TfrmCondition *dialog)
{
    check(dialog, "chkSize");
    dialog->findChild<QLineEdit *>("WantSize")->setText("15");
    dialog->findChild<QComboBox *>("condSize")->setCurrentText(">");
    check(dialog, "chkFile");
    dialog->findChild<QLineEdit *>("WantFile")->setText("*.doc");
}

void choose(TfrmCondition *dialog, const char *name)
{
    auto *button = dialog->findChild<QRadioButton *>(name);
    QVERIFY2(button, name);
    button->click();
}

// Answers the condition dialog: the setup sets its controls, then OK (or,
// with ok false, Cancel).
void answerCondition(const Setup &setup, bool ok = true)
{
    whenModalShows([](QWidget *modal) { return modal == frmCondition; },
                   [setup, ok](QWidget *) {
                       setup(frmCondition);
                       if (ok)
                           QMetaObject::invokeMethod(frmCondition, "accept");
                       else
                           QMetaObject::invokeMethod(frmCondition, "reject");
                   });
}

// Acts on the result list once it waits for the user, then returns from it.
void whenResultListShows(const std::function<void()> &look)
{
    whenModalShows([](QWidget *modal) { return modal == frmList; },
                   [look](QWidget *) {
                       look();
                       frmList->findChild<QAction *>("Cansel1")->trigger();
                   });
}

// The list as the grid shows it: each row's cells joined by "|".
QStringList gridRows()
{
    QStringList rows;
    const QAbstractItemModel *model = frmList->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->data(model->index(row, column)).toString();
        rows << cells.join('|');
    }
    return rows;
}

// A tree of identical pairs across two folders, one pair of equal size and
// different bytes, one namesake pair of different bytes and a lone file.
struct ContentTree {
    QTemporaryDir dir;
    QString x = dir.filePath("x");
    QString y = dir.filePath("y");
    ContentTree()
    {
        write(x + "/alpha.txt", "identical one");
        write(y + "/beta.txt", "identical one");
        write(x + "/gamma.dat", "identical two, longer");
        write(y + "/gamma.dat", "identical two, longer");
        write(x + "/diff1.txt", "abcdefgh");
        write(y + "/diff2.txt", "abcdefgX");
        write(x + "/name.txt", "namesake");
        write(y + "/name.txt", "NAMESAKE");
        write(x + "/lonely.txt", "all alone here, no peer");
    }
};

// Takes from the calling thread, while it lives, the powers that let root
// read and search any folder; threads it starts meanwhile inherit that. For
// anyone else it changes nothing.
class WithoutFileAccessPowers {
public:
    WithoutFileAccessPowers()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutFileAccessPowers()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    WithoutFileAccessPowers(const WithoutFileAccessPowers &) = delete;
    WithoutFileAccessPowers &operator=(const WithoutFileAccessPowers &) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

} // namespace

class SearchRunTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_a, m_b, m_c;

    void press(bool subfolders = false)
    {
        if (frmMain->ui()->chkUnder->isChecked() != subfolders)
            frmMain->ui()->chkUnder->click();
        QTest::mouseClick(frmMain->ui()->btOK, Qt::LeftButton);
    }

    // A 同一ファイル名 search of the folders set, the one message box it
    // shows answered (@p box): the list's entries as "path|name", sorted.
    QStringList sameNameSearchAnsweringOneBox(SeenMessage *&box)
    {
        QStringList found;
        answerCondition([&](TfrmCondition *d) {
            check(d, "chkSameName");
            box = answerNextMessageBox();
        });
        whenResultListShows([&] {
            for (const TAFile &f : frmList->session().list())
                found << QString::fromStdString(f.Path + "|" + f.Name);
        });
        press();
        found.sort();
        return found;
    }

    // Runs the program's own event loop as main() does: presses OK, lets
    // @p afterSearch look, then closes the main window. @return whether the
    // program was still running after the search (a quit that anything
    // posted on the way, a closing box among them, has run by then).
    bool searchInTheRunningProgram(const std::function<void()> &afterSearch = {})
    {
        QObject scope; // takes the pending calls with it
        bool stillRunning = false;
        QTimer::singleShot(0, &scope, [&] {
            press();
            if (afterSearch)
                afterSearch();
            QTimer::singleShot(0, &scope, [&] {
                stillRunning = true;
                frmMain->close();
            });
        });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { qApp->exit(99); });
        guard.start(60000);
        const int status = qApp->exec();
        return status == 0 && stillRunning;
    }

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_a = m_dir.filePath("a");
        m_b = m_dir.filePath("b");
        m_c = m_dir.filePath("c");
        write(m_a + "/same.txt", "12345");
        write(m_a + "/only-a.txt", "1234567890");
        write(m_a + "/sub/same.txt", "1");
        write(m_b + "/SAME.TXT", "1234567");
        write(m_b + "/only-b.doc", "");
        write(m_c + "/same.txt", "");
        write(m_c + "/empty.log", "");
    }

    void init()
    {
        withoutArchiver();
        useTemporarySettings();
        gravlin::createStandingForms();
        frmMain->setSearchFolders({bytes(m_a), bytes(m_b), bytes(m_c)});
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
    }

    void cleanup()
    {
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
    }

    void theProgramGoesOnAfterTheResultListCloses()
    {
        // In the running program: the result list is the only window shown
        // when it closes, yet the main window comes back and the program
        // ends only when the main window is closed.
        bool mainBack = false;
        answerCondition([](TfrmCondition *d) { check(d, "chkSameName"); });
        whenResultListShows([] {});
        QVERIFY(searchInTheRunningProgram([&] { mainBack = frmMain->isVisible(); }));
        QVERIFY(mainBack);
        QVERIFY(!frmMain->isVisible());
    }

    void notesWhileEveryWindowIsHiddenDoNotEndTheProgram()
    {
        // In the running program: a note at the end of a search, of a
        // refinement and of a delete shows while every window is hidden.
        // Closing it must not end the program: the list shows after each.
        QTemporaryDir dir;
        for (const char *name : {"one.txt", "two.txt", "three.txt"})
            write(dir.filePath(name), "the same bytes");
        for (const char *name : {"four.txt", "five.txt"})
            write(dir.filePath(name), "other equal bytes");
        frmMain->setSearchFolders({bytes(dir.path())});
        // Each path named here changes (its time moves on) the next time
        // the comparison opens it.
        auto toChange = std::make_shared<std::vector<std::string>>(std::vector{bytes(dir.filePath("one.txt"))});
        frmList->session().content()->settings.hooks.beforeOpen = [toChange](const std::string &path) {
            const auto it = std::find(toChange->begin(), toChange->end(), path);
            if (it == toChange->end())
                return;
            toChange->erase(it);
            const struct timespec later[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), later, 0);
        };
        QStringList notes;
        AnswerEveryModal boxes([](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; },
                               [&](QWidget *modal) {
                                   auto *box = static_cast<QMessageBox *>(modal);
                                   notes << box->text();
                                   if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                                       yes->click();
                                   else
                                       box->accept();
                               });
        const auto listed = [] {
            QStringList names;
            for (const TAFile &f : frmList->session().list())
                names << QString::fromStdString(f.Name);
            return names;
        };
        QStringList firstList, refinedList, afterDelete;
        answerCondition([](TfrmCondition *d) { check(d, "chkSameContent"); });
        whenResultListShows([&] {
            firstList = listed();
            // A refinement by content meets a file that changes as well.
            toChange->push_back(bytes(dir.filePath("two.txt")));
            answerCondition([](TfrmCondition *d) {
                QCheckBox *content = d->findChild<QCheckBox *>("chkSameContent");
                if (!content->isChecked())
                    content->click();
            });
            frmList->findChild<QAction *>("Find1")->trigger();
            refinedList = listed();
            // Then one file is deleted for good, and the report is closed.
            QAction *trash = frmList->findChild<QAction *>("Trash");
            if (trash->isChecked())
                trash->trigger();
            for (TAFile &f : frmList->session().list())
                f.Selected = f.Name == std::string("four.txt");
            frmList->findChild<QAction *>("Delete1")->trigger();
            afterDelete = listed();
        });
        QVERIFY(searchInTheRunningProgram());
        // Each note names the file it could not read.
        const QString notRead("1個のファイルは読めなかったため内容を比較していません。\n\n");
        QCOMPARE(notes.value(0), notRead + dir.filePath("one.txt"));
        QCOMPARE(firstList, QStringList({"five.txt", "four.txt", "three.txt", "two.txt"}));
        QCOMPARE(notes.value(1), notRead + dir.filePath("two.txt"));
        QCOMPARE(refinedList, QStringList({"five.txt", "four.txt"}));
        QCOMPARE(afterDelete, QStringList({"five.txt"}));
        QVERIFY(!QFileInfo::exists(dir.filePath("four.txt")));
    }

    void cancellingTheConditionChangesNothing()
    {
        frmMain->setSearchFolders({bytes(m_a), bytes(m_a)});
        answerCondition([](TfrmCondition *d) { check(d, "chkSameName"); }, false);
        press();
        QVERIFY(frmMain->isVisible());
        // Not cleaned: that happens only when a search starts.
        QCOMPARE(frmMain->searchFolders().size(), std::size_t(2));
        QCOMPARE(frmList->session().list().Count(), 0);
    }

    void sameNameAcrossFoldersAndLetterCase()
    {
        QStringList names;
        QString found, size;
        answerCondition([](TfrmCondition *d) { check(d, "chkSameName"); });
        whenResultListShows([&] {
            for (const TAFile &f : frmList->session().list())
                names << QString::fromStdString(f.Path + f.Name);
            found = listLabel("lblFindNum");
            size = listLabel("lblFindSize");
        });
        press();
        // Sorted by name; a/sub is not searched without subfolders.
        QCOMPARE(names, QStringList({m_a + "/same.txt", m_b + "/SAME.TXT", m_c + "/same.txt"}));
        QCOMPARE(found, QString("3"));
        QCOMPARE(size, QString("12 bytes"));
        QVERIFY(frmMain->isVisible());
    }

    void subfoldersAreSearchedAndTheListIsCleaned()
    {
        frmMain->setSearchFolders({bytes(m_dir.path()), bytes(m_a), bytes(m_a + "/sub")});
        int count = 0;
        answerCondition([](TfrmCondition *d) { check(d, "chkSameName"); });
        whenResultListShows([&] { count = frmList->session().list().Count(); });
        press(true);
        QCOMPARE(count, 4);
        QCOMPARE(frmMain->searchFolders(), std::vector<std::string>({bytes(m_dir.path())}));
    }

    void aConditionThatSelectsNothingSaysSo()
    {
        SeenMessage *seen = nullptr;
        answerCondition([&](TfrmCondition *d) {
            check(d, "chkFile");
            d->findChild<QLineEdit *>("WantFile")->setText("*.nothing");
            seen = answerNextMessageBox();
        });
        press();
        QTRY_VERIFY(seen && seen->seen);
        QCOMPARE(seen->text, QString("検索条件にあったファイルは見つかりませんでした"));
        QCOMPARE(seen->title, QString("Gravlin"));
        QVERIFY(frmMain->isVisible());
        QVERIFY(!frmList->isVisible());
    }

    void foldersThatCouldNotBeReadAreCountedOnceAfterTheSearch()
    {
        // A folder this user may not read cannot be searched. The user is
        // told once, by its name, before the list shows what was found.
        const QString top = m_dir.filePath("guarded");
        write(top + "/same.txt", "1");
        write(top + "/next/same.txt", "2");
        write(top + "/locked/same.txt", "3");
        const std::string locked = bytes(top + "/locked");
        QCOMPARE(::chmod(locked.c_str(), 0), 0);
        const struct Unlock {
            std::string path;
            ~Unlock() { ::chmod(path.c_str(), 0700); }
        } unlock{locked};
        // Run as root, the search goes without the powers that read any
        // folder (threads started meanwhile inherit that).
        const WithoutFileAccessPowers ordinaryUser;
        const int probe = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
        if (probe >= 0) {
            ::close(probe);
            QSKIP("a folder cannot be made unreadable here");
        }
        frmMain->setSearchFolders({bytes(top)});

        SeenMessage *seen = nullptr;
        int listed = -1;
        bool messageBeforeList = false;
        answerCondition([&](TfrmCondition *d) {
            check(d, "chkSameName");
            seen = answerNextMessageBox();
        });
        whenResultListShows([&] {
            listed = frmList->session().list().Count();
            messageBeforeList = seen && seen->seen;
        });
        press(true);
        QTRY_VERIFY(seen && seen->seen);
        QCOMPARE(seen->text, QString("1個のフォルダーは読めなかったため検索していません。\n\n")
                                 + QString::fromStdString(locked));
        QVERIFY(messageBeforeList);
        QCOMPARE(listed, 2);
    }

    void allEmptyFilesShowZeroByte()
    {
        QString size;
        answerCondition([](TfrmCondition *d) {
            check(d, "chkSize");
            d->findChild<QLineEdit *>("WantSize")->setText("0");
        });
        whenResultListShows([&] { size = listLabel("lblFindSize"); });
        press();
        QCOMPARE(size, QString("0 byte"));
    }

    void automaticSelectionByFolder()
    {
        QStringList marks;
        QString selected;
        answerCondition([this](TfrmCondition *d) {
            check(d, "chkSameName");
            choose(d, "rbSelect");
            d->selectFolderInTree(m_b);
            QTest::mouseClick(d->findChild<QPushButton *>("Button1"), Qt::LeftButton);
        });
        whenResultListShows([&] {
            for (int row = 0; row < frmList->session().list().Count(); ++row)
                marks << frmList->model()->data(frmList->model()->index(row, 0)).toString();
            selected = listLabel("lblSelectNum");
        });
        press();
        QCOMPARE(marks, QStringList({"", " >>", ""}));
        QCOMPARE(selected, QString("1"));

        // "自動選択しない" opens with nothing marked.
        marks.clear();
        answerCondition([](TfrmCondition *d) {
            check(d, "chkSameName");
            choose(d, "rbNone");
        });
        whenResultListShows([&] {
            for (int row = 0; row < frmList->session().list().Count(); ++row)
                marks << frmList->model()->data(frmList->model()->index(row, 0)).toString();
        });
        press();
        QCOMPARE(marks, QStringList({"", "", ""}));
    }

    void abortDuringTheScanSkipsTheRest()
    {
        // The abort button is pressed while the second folder is scanned,
        // right after its first file was found (the first folder holds two).
        // (The list keeps its folders sorted: a, big, c.)
        const QString big = m_dir.filePath("big");
        for (int i = 0; i < 50; ++i)
            write(big + QString("/f%1").arg(i), "");
        frmMain->setSearchFolders({bytes(m_a), bytes(big), bytes(m_c)});
        SeenMessage *seen = nullptr;
        answerCondition([&](TfrmCondition *d) {
            check(d, "chkSameName");
            seen = answerNextMessageBox();
        });
        int foundAtAbort = 0;
        frmMain->scanObserver = [&] {
            if (foundAtAbort == 0 && frmList->session().list().Count() > 2) {
                foundAtAbort = frmList->session().list().Count();
                QVERIFY(frmSearch->isVisible());
                QVERIFY(frmSearch->btnAbort()->isVisible());
                frmSearch->btnAbort()->click();
            }
        };
        press();
        frmMain->scanObserver = nullptr;
        QVERIFY(seen && seen->seen);
        QCOMPARE(seen->text, QString("検索を中止しました"));
        QVERIFY(frmMain->isVisible());
        QVERIFY(!frmSearch->isVisible());
        // Nothing was listed after the abort: the rest of the second folder
        // and the third folder were never scanned.
        QCOMPARE(foundAtAbort, 3);
        QCOMPARE(frmList->session().list().Count(), foundAtAbort);
        QCOMPARE(frmList->session().list().Items(2).Path, bytes(big) + "/");
        for (const TAFile &f : frmList->session().list())
            QVERIFY(f.Path != bytes(m_c) + "/");
        QDir(big).removeRecursively();

        // The next run starts afresh.
        int count = 0;
        frmMain->setSearchFolders({bytes(m_a), bytes(m_b), bytes(m_c)});
        answerCondition([](TfrmCondition *d) { check(d, "chkSameName"); });
        whenResultListShows([&] { count = frmList->session().list().Count(); });
        press();
        QCOMPARE(count, 3);
    }

    void archiveEntriesTakePartWhenAsked()
    {
        gravlin::destroyStandingForms();
        useBuiltArchiver();
        gravlin::createStandingForms();
        frmMain->show();
        QTemporaryDir dir;
        QVERIFY(QFile::copy(GRAVLIN_SAMPLES_DIR "/s1_level0_lh5.lzh", dir.filePath("old.LZH")));
        write(dir.filePath("letter.txt"), "a letter");
        write(dir.filePath("broken.lzh"), "this is no archive at all");
        frmMain->setSearchFolders({bytes(dir.path())});
        QVERIFY(frmMain->ui()->chkLZH->isEnabled());
        frmMain->ui()->chkLZH->setChecked(true);

        SeenMessage *broken = nullptr;
        QStringList found = sameNameSearchAnsweringOneBox(broken);
        QVERIFY(broken && broken->seen);
        QCOMPARE(broken->text, QString("Unlha Error !"));
        // The archive's letter.txt and the one on disk share their name.
        QCOMPARE(found, QStringList({dir.path() + "/old.LZH|letter.txt", dir.path() + "/|letter.txt"}));
        gravlin::setArchiverLibraryPath({});
        withoutArchiver();
    }

    // An archive whose second entry's data is cut short: the entry read
    // before the damage takes part in the search, after the message.
    void theReadablePartOfACutArchiveIsListed()
    {
        gravlin::destroyStandingForms();
        useBuiltArchiver();
        gravlin::createStandingForms();
        frmMain->show();
        QTemporaryDir dir;
        QFile sample(GRAVLIN_SAMPLES_DIR "/s1_level0_lh5.lzh"); // letter.txt, then data.csv
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const QByteArray whole = sample.readAll();
        write(dir.filePath("cut.lzh"), whole.left(whole.size() - 600).toStdString());
        write(dir.filePath("letter.txt"), "a letter");
        frmMain->setSearchFolders({bytes(dir.path())});
        frmMain->ui()->chkLZH->setChecked(true);

        SeenMessage *broken = nullptr;
        QStringList found = sameNameSearchAnsweringOneBox(broken);
        QVERIFY(broken && broken->seen);
        QCOMPARE(broken->text, QString("Unlha Error !"));
        QCOMPARE(found, QStringList({dir.path() + "/cut.lzh|letter.txt", dir.path() + "/|letter.txt"}));
        gravlin::setArchiverLibraryPath({});
        withoutArchiver();
    }

    void refineKeepsOrderAndDropsLostNamesakes()
    {
        QStringList before, afterAll, afterSize;
        SeenMessage *nothing = nullptr;
        answerCondition([](TfrmCondition *d) { check(d, "chkSameName"); });
        whenResultListShows([&] {
            // Sorted by size, descending, by the user.
            frmList->session().list().SortKey = gravlin::SortBy::Size;
            frmList->session().list().Ascending = false;
            frmList->session().list().Sort();
            frmList->SetDataTofrmList();
            for (const TAFile &f : frmList->session().list())
                before << QString::fromStdString(f.Name);

            // A condition every file meets keeps list and order.
            answerCondition([](TfrmCondition *d) { check(d, "chkSameName"); });
            frmList->findChild<QAction *>("Find1")->trigger();
            for (const TAFile &f : frmList->session().list())
                afterAll << QString::fromStdString(f.Name);

            // Size > 0 leaves two files; then same name keeps both.
            answerCondition([](TfrmCondition *d) {
                check(d, "chkSize");
                d->findChild<QLineEdit *>("WantSize")->setText("0");
                d->findChild<QComboBox *>("condSize")->setCurrentText(">");
            });
            frmList->findChild<QAction *>("Find1")->trigger();
            for (const TAFile &f : frmList->session().list())
                afterSize << QString::fromStdString(f.Name);

            // Cancel keeps the marks.
            frmList->session().list().Select(0);
            frmList->CountSelectFiles();
            answerCondition([](TfrmCondition *) {}, false);
            frmList->findChild<QAction *>("Find1")->trigger();
            QVERIFY(frmList->session().list().IsSelected(0));

            // Size > 6 leaves SAME.TXT alone; refining by same name then drops
            // it, its namesakes being gone: nothing is left, the message
            // shows and the window closes.
            answerCondition([](TfrmCondition *d) {
                check(d, "chkSize");
                d->findChild<QLineEdit *>("WantSize")->setText("6");
                d->findChild<QComboBox *>("condSize")->setCurrentText(">");
            });
            frmList->findChild<QAction *>("Find1")->trigger();
            QCOMPARE(frmList->session().list().Count(), 1);
            answerCondition([&](TfrmCondition *d) {
                check(d, "chkSameName");
                nothing = answerNextMessageBox();
            });
            frmList->findChild<QAction *>("Find1")->trigger();
        });
        press();
        QCOMPARE(before, QStringList({"SAME.TXT", "same.txt", "same.txt"}));
        QCOMPARE(afterAll, before);
        QCOMPARE(afterSize, QStringList({"SAME.TXT", "same.txt"}));
        QVERIFY(nothing && nothing->seen);
        QCOMPARE(nothing->text, QString("検索条件にあったファイルは見つかりませんでした"));
        QVERIFY(frmMain->isVisible());
    }

    void anAbortedRefinementRestoresTheList()
    {
        QStringList before, after;
        QList<bool> marksBefore, marksAfter;
        SeenMessage *seen = nullptr;
        answerCondition([](TfrmCondition *d) { check(d, "chkSameName"); });
        whenResultListShows([&] {
            frmList->session().list().Select(1);
            frmList->CountSelectFiles();
            for (const TAFile &f : frmList->session().list()) {
                before << QString::fromStdString(f.Path + f.Name);
                marksBefore << f.Selected;
            }
            // The abort button is pressed as the refinement's rules start.
            answerCondition([&](TfrmCondition *d) {
                check(d, "chkSize");
                d->findChild<QLineEdit *>("WantSize")->setText("100000");
                seen = answerNextMessageBox();
                frmList->session().abortFlag() = true;
            });
            frmList->findChild<QAction *>("Find1")->trigger();
            for (const TAFile &f : frmList->session().list()) {
                after << QString::fromStdString(f.Path + f.Name);
                marksAfter << f.Selected;
            }
            QVERIFY(!frmList->session().abortFlag());
            QVERIFY(frmList->isVisible());
        });
        press();
        QVERIFY(seen && seen->seen);
        QCOMPARE(after, before);
        QCOMPARE(marksAfter, marksBefore);
    }

    void identicalFilesAreGroupedInTheirOwnColumn()
    {
        ContentTree tree;
        frmMain->setSearchFolders({bytes(tree.x), bytes(tree.y)});
        const QString x = tree.x + "/", y = tree.y + "/";

        // "同一内容": the identical pairs, each with its group number; the
        // pair of equal size and other bytes is not among them.
        QStringList rows;
        int columns = 0;
        QString title;
        answerCondition([](TfrmCondition *d) { check(d, "chkSameContent"); });
        whenResultListShows([&] {
            rows = gridRows();
            columns = frmList->model()->columnCount();
            title = frmList->model()->headerData(6, Qt::Horizontal).toString();
        });
        press();
        QCOMPARE(columns, 7);
        QCOMPARE(title, QString("同一内容"));
        // Mark, name, size, date, time, path and group: nothing is marked.
        // (The namesakes of one name may come in either order.)
        QStringList shown;
        for (const QString &row : rows)
            shown << row.section('|', 0, 2) + "|" + row.section('|', 5, 6);
        shown.sort();
        QCOMPARE(shown, QStringList({"|alpha.txt|13|" + x + "|1", "|beta.txt|13|" + y + "|1",
                                     "|gamma.dat|21|" + x + "|2", "|gamma.dat|21|" + y + "|2"}));

        // "同一ファイル名" with "＆同一内容": only the namesakes of equal bytes.
        answerCondition([](TfrmCondition *d) {
            check(d, "chkSameName");
            check(d, "chkAndContent");
        });
        whenResultListShows([&] { rows = gridRows(); });
        press();
        QCOMPARE(rows.size(), 2);
        for (const QString &row : rows)
            QVERIFY2(row.startsWith("|gamma.dat|") && row.endsWith("|1"), qPrintable(row));

        // Without a content rule the list looks as it always did, even with
        // "＆同一内容" ticked while its rule is off.
        answerCondition([](TfrmCondition *d) {
            check(d, "chkSameName", false);
            check(d, "chkSameSize");
        });
        whenResultListShows([&] {
            rows = gridRows();
            columns = frmList->model()->columnCount();
        });
        press();
        QCOMPARE(columns, 6);
        QStringList names;
        for (const QString &row : rows)
            names << row.section('|', 1, 1);
        QCOMPARE(names, QStringList({"alpha.txt", "beta.txt", "diff1.txt", "diff2.txt", "gamma.dat", "gamma.dat",
                                     "name.txt", "name.txt"}));
    }

    void refiningByContentNarrowsTheShownList()
    {
        ContentTree tree;
        frmMain->setSearchFolders({bytes(tree.x), bytes(tree.y)});
        QStringList names, groups;
        int columns = 0;
        bool keepOneOn = true;
        answerCondition([](TfrmCondition *d) { check(d, "chkSameSize"); });
        whenResultListShows([&] {
            keepOneOn = frmList->findChild<QAction *>("KeepOneOfEach1")->isEnabled();
            // The refinement offers the content rule too, over this list.
            answerCondition([](TfrmCondition *d) { check(d, "chkSameContent"); });
            frmList->findChild<QAction *>("Find1")->trigger();
            for (const QString &row : gridRows()) {
                names << row.section('|', 1, 1);
                groups << row.section('|', 6, 6);
            }
            columns = frmList->model()->columnCount();
            QVERIFY(frmList->findChild<QAction *>("KeepOneOfEach1")->isEnabled());
        });
        press();
        QVERIFY(!keepOneOn);
        QCOMPARE(columns, 7);
        // The list keeps its order; the groups count in it.
        QCOMPARE(names, QStringList({"alpha.txt", "beta.txt", "gamma.dat", "gamma.dat"}));
        QCOMPARE(groups, QStringList({"1", "1", "2", "2"}));
    }

    void filesThatChangeWhileReadAreToldOnce()
    {
        // Three identical files; the first changes just before it is read:
        // the other two still make a group, and the user learns of it once,
        // before the list shows.
        QTemporaryDir dir;
        for (const char *name : {"one.txt", "two.txt", "three.txt"})
            write(dir.filePath(name), "the same bytes");
        frmMain->setSearchFolders({bytes(dir.path())});
        const std::string changing = bytes(dir.filePath("one.txt"));
        auto touched = std::make_shared<std::atomic<bool>>(false);
        frmList->session().content()->settings.hooks.beforeOpen = [changing, touched](const std::string &path) {
            if (path != changing || touched->exchange(true))
                return;
            const struct timespec later[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), later, 0);
        };
        QStringList messages, beforeList;
        AnswerEveryModal boxes([](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; },
                               [&](QWidget *modal) {
                                   auto *box = static_cast<QMessageBox *>(modal);
                                   messages << box->text();
                                   box->accept();
                               });
        QStringList names;
        answerCondition([](TfrmCondition *d) { check(d, "chkSameContent"); });
        whenResultListShows([&] {
            beforeList = messages;
            for (const TAFile &f : frmList->session().list())
                names << QString::fromStdString(f.Name);
        });
        press();
        QVERIFY(touched->load());
        QCOMPARE(beforeList,
                 QStringList({"1個のファイルは読めなかったため内容を比較していません。\n\n" + dir.filePath("one.txt")}));
        QCOMPARE(messages, beforeList);
        QCOMPARE(names, QStringList({"three.txt", "two.txt"}));

        // The next search reads everything and says nothing of it.
        messages.clear();
        names.clear();
        answerCondition([](TfrmCondition *d) { check(d, "chkSameContent"); });
        whenResultListShows([&] { names << QString::number(frmList->session().list().Count()); });
        press();
        QCOMPARE(names, QStringList({"3"}));
        QCOMPARE(messages, QStringList());
    }

    void aFailedContentComparisonIsToldAsSuch()
    {
        // Memory that runs out while contents are compared: the search says
        // so, and shows no list as if nothing had been found.
        ContentTree tree;
        frmMain->setSearchFolders({bytes(tree.x), bytes(tree.y)});
        frmList->session().content()->settings.hooks.beforeOpen = [](const std::string &) { throw std::bad_alloc(); };
        const QString failed = QString("メモリーやスレッドが足りないなどの理由で内容を比較できませんでした。"
                                       "同一内容の条件は適用していません。");
        QStringList notes;
        AnswerEveryModal boxes([](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; },
                               [&](QWidget *modal) {
                                   notes << static_cast<QMessageBox *>(modal)->text();
                                   static_cast<QMessageBox *>(modal)->accept();
                               });
        answerCondition([](TfrmCondition *d) { check(d, "chkSameContent"); });
        press();
        QCOMPARE(notes, QStringList({failed}));
        QVERIFY(frmMain->isVisible());
        QVERIFY(!frmList->isVisible());

        // A refinement by content that fails gives the list back as it was,
        // marks included, with the same note.
        notes.clear();
        QStringList before, after;
        const auto listed = [] {
            QStringList files;
            for (const TAFile &f : frmList->session().list())
                files << QString::fromStdString(f.Path + f.Name) + (f.Selected ? "*" : "");
            return files;
        };
        answerCondition([](TfrmCondition *d) {
            check(d, "chkSameContent", false);
            check(d, "chkSameSize");
        });
        whenResultListShows([&] {
            frmList->session().list().Select(2);
            frmList->CountSelectFiles();
            before = listed();
            answerCondition([](TfrmCondition *d) { check(d, "chkSameContent"); });
            frmList->findChild<QAction *>("Find1")->trigger();
            after = listed();
            QVERIFY(frmList->isVisible());
        });
        press();
        QCOMPARE(notes, QStringList({failed}));
        QCOMPARE(before.size(), 8);
        QCOMPARE(after, before);
    }

    void abortDuringTheContentComparison()
    {
        ContentTree tree;
        frmMain->setSearchFolders({bytes(tree.x), bytes(tree.y)});
        // The readers wait at their first file until the comparison is
        // aborted, so the user has the time to press the button while the
        // progress window tells of the comparison.
        auto abort = std::make_shared<std::atomic<bool>>(false);
        gravlin::ContentSettings &settings = frmList->session().content()->settings;
        settings.abort = abort;
        settings.hooks.beforeOpen = [abort](const std::string &) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Polled gently: the window's thread needs the processor meanwhile.
            while (!abort->load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        const gravlin::ProgressText shown = frmList->session().content()->progress;
        QString lineAtAbort;
        bool fits = false;
        frmList->session().content()->progress = [&](const QString &text) {
            // The comparison runs aside; its lines are shown by the windows'
            // thread.
            QCOMPARE(QThread::currentThread(), qApp->thread());
            shown(text);
            if (!lineAtAbort.isEmpty())
                return;
            lineAtAbort = frmSearch->foundLabel()->text();
            fits = textFits(frmSearch->foundLabel());
            QVERIFY(frmSearch->isVisible());
            frmSearch->btnAbort()->click();
        };
        SeenMessage *seen = nullptr;
        answerCondition([&](TfrmCondition *d) {
            check(d, "chkSameContent");
            seen = answerNextMessageBox();
        });
        press();
        QVERIFY(abort->load());
        // Every file of a size shared with another is compared: the pairs,
        // and the four different files of 8 bytes.
        QVERIFY2(lineAtAbort.startsWith("内容を比較しています: 0 / 8 ファイル"), qPrintable(lineAtAbort));
        QVERIFY(fits);
        QVERIFY(seen && seen->seen);
        QCOMPARE(seen->text, QString("検索を中止しました"));
        QVERIFY(frmMain->isVisible());
        QVERIFY(!frmSearch->isVisible());
        QVERIFY(!frmList->isVisible());
    }

    void theStepsFollowTheConditionTheyAreGivenNotTheDialog()
    {
        // A search and a refinement hand the condition read at OK to the
        // steps; what the dialog holds afterwards is none of their business.
        check(frmCondition, "chkFile");
        frmCondition->findChild<QLineEdit *>("WantFile")->setText("*.txt");
        check(frmCondition, "chkSize");
        frmCondition->findChild<QLineEdit *>("WantSize")->setText("10");
        frmCondition->findChild<QComboBox *>("condSize")->setCurrentText("<=");
        const gravlin::Condition condition = frmCondition->condition();
        askSizeAboveFifteenAndDocs(frmCondition);
        check(frmCondition, "chkNot");
        frmList->session().abortFlag() = false;

        for (const gravlin::ApplyPhase phase : {gravlin::ApplyPhase::Refinement, gravlin::ApplyPhase::AfterSearch}) {
            TFile &list = frmList->session().list();
            list.Clear();
            const uint32_t noon = gravlin::packDosDateTime({2024, 5, 17, 12, 0, 0});
            list.AddFile("a.txt", "/x/", 10, noon);
            list.AddFile("b.doc", "/x/", 30, noon);
            list.AddFile("A.TXT", "/y/", 20, noon);
            QCOMPARE(gravlin::applyConditionSet(list, condition, frmList->session(), phase), gravlin::RunOutcome::Complete);
            QStringList names;
            for (const TAFile &f : list)
                names << QString::fromStdString(f.Name);
            std::sort(names.begin(), names.end());
            // "*.txt" or at most 10 bytes.
            QCOMPARE(names, QStringList({"A.TXT", "a.txt"}));
        }
    }

    void eachRuleStepRunsThroughTheListWindow()
    {
        // The steps a search and a refinement run are the engine's, each run
        // by the list window with the condition read at OK.
        TFile &list = frmList->session().list();
        list.Clear();
        const uint32_t noon = gravlin::packDosDateTime({2024, 5, 17, 12, 0, 0});
        list.AddFile("a.txt", "/x/", 10, noon);
        list.AddFile("A.TXT", "/y/", 20, noon);
        list.AddFile("b.doc", "/x/", 30, gravlin::packDosDateTime({2024, 5, 18, 12, 0, 0}));
        const auto marks = [&list] {
            QString text;
            for (const TAFile &f : list)
                text += f.Selected ? u'1' : u'0';
            for (TAFile &f : list)
                f.Selected = false;
            return text;
        };
        askSizeAboveFifteenAndDocs(frmCondition);
        gravlin::Condition condition = frmCondition->condition();
        frmList->session().abortFlag() = false;
        const auto step = [&](gravlin::RuleStep ruleStep) {
            return gravlin::runRuleStep(list, condition, ruleStep, frmList->session());
        };

        QVERIFY(step(gravlin::RuleStep::SameName));
        QCOMPARE(marks(), QString("110"));
        QVERIFY(step(gravlin::RuleStep::SameDateTime));
        QCOMPARE(marks(), QString("110"));
        QVERIFY(step(gravlin::RuleStep::WantedSize));
        QCOMPARE(marks(), QString("011"));
        QVERIFY(step(gravlin::RuleStep::WantedName));
        QCOMPARE(marks(), QString("001"));
        check(frmCondition, "chkNot");
        condition = frmCondition->condition();
        QVERIFY(step(gravlin::RuleStep::WantedName));
        QCOMPARE(marks(), QString("110"));
        frmCondition->findChild<QComboBox *>("condSize")->setCurrentText("<=");
        condition = frmCondition->condition();
        QVERIFY(step(gravlin::RuleStep::WantedSize));
        QCOMPARE(marks(), QString("100"));

        // Once the user aborted, a grouping marks nothing.
        frmList->session().abortFlag() = true;
        QVERIFY(frmList->session().aborted());
        QVERIFY(!step(gravlin::RuleStep::SameName));
        QCOMPARE(marks(), QString("000"));
        frmList->session().abortFlag() = false;

        list.Select(1);
        QVERIFY(step(gravlin::RuleStep::DeleteFalse));
        QCOMPARE(list.Count(), 1);
        QCOMPARE(list.Items(0).Name, std::string("A.TXT"));
    }

    void eachStepRunsWhileTheWindowsHandleEvents_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("outcome");
        // The list: a.txt 10 bytes, A.TXT 20 bytes, b.doc 30 bytes, with
        // A.TXT marked beforehand (a rule only adds marks); "*" follows a
        // marked file.
        QTest::newRow("same name") << "same" << "a.txt*,A.TXT*,b.doc";
        QTest::newRow("wanted name") << "file" << "a.txt,A.TXT*,b.doc*";
        QTest::newRow("size") << "size" << "a.txt,A.TXT*,b.doc*";
        QTest::newRow("prune") << "prune" << "A.TXT*";
    }

    void eachStepRunsWhileTheWindowsHandleEvents()
    {
        QFETCH(QString, step);
        QFETCH(QString, outcome);
        TFile &list = frmList->session().list();
        list.Clear();
        const uint32_t noon = gravlin::packDosDateTime({2024, 5, 17, 12, 0, 0});
        list.AddFile("a.txt", "/x/", 10, noon);
        list.AddFile("A.TXT", "/y/", 20, noon);
        list.AddFile("b.doc", "/x/", 30, noon);
        frmList->SetDataTofrmList();
        list.Select(1);
        askSizeAboveFifteenAndDocs(frmCondition);
        const gravlin::Condition condition = frmCondition->condition();
        frmList->session().abortFlag() = false;

        // While the step runs, the grid reads nothing of the list.
        int rowsSeen = -1;
        bool cellSeen = true;
        const QAbstractItemModel *model = frmList->model();
        WorkGate gate([&](int) {
            rowsSeen = model->rowCount();
            cellSeen = model->data(model->index(0, gravlin::FileListModel::NameColumn)).isValid();
        });
        const gravlin::RuleStep ruleStep = step == "same" ? gravlin::RuleStep::SameName
                                           : step == "file" ? gravlin::RuleStep::WantedName
                                           : step == "size" ? gravlin::RuleStep::WantedSize
                                                            : gravlin::RuleStep::DeleteFalse;
        QVERIFY(gravlin::runRuleStep(list, condition, ruleStep, frmList->session()));
        QVERIFY(!gate.timedOut());
        QCOMPARE(gate.started(), 1);
        QCOMPARE(rowsSeen, 3);
        QVERIFY(!cellSeen);

        QStringList files;
        for (const TAFile &f : list)
            files << QString::fromStdString(f.Name) + (f.Selected ? "*" : "");
        QCOMPARE(files.join(','), outcome);
        // Afterwards the grid reads the list as it now is.
        QCOMPARE(model->rowCount(), list.Count());
        QCOMPARE(model->data(model->index(0, gravlin::FileListModel::NameColumn)).toString(),
                 QString::fromStdString(list.Items(0).Name));
    }

    void anAbortWhileAStepRunsStopsTheSearch_data()
    {
        QTest::addColumn<int>("abortIn");
        QTest::addColumn<int>("started");
        QTest::addColumn<bool>("listAsScanned");
        // The works of a search for same names: the rule, the prune, the
        // sort (then the fill). After an aborted rule nothing else starts;
        // the sort that follows a prune stops at once.
        QTest::newRow("same-name rule") << 1 << 1 << true;
        QTest::newRow("prune") << 2 << 3 << false;
        QTest::newRow("sort") << 3 << 3 << true;
    }

    void anAbortWhileAStepRunsStopsTheSearch()
    {
        QFETCH(int, abortIn);
        QFETCH(int, started);
        QFETCH(bool, listAsScanned);
        QStringList listAtAbort;
        bool progressShown = false;
        WorkGate gate([&](int work) {
            if (work != abortIn)
                return;
            for (const TAFile &f : frmList->session().list())
                listAtAbort << QString::fromStdString(f.Path + f.Name);
            progressShown = frmSearch->isVisible() && frmSearch->btnAbort()->isVisible();
            frmSearch->btnAbort()->click();
        });
        gate.holdUntilAborted(abortIn);
        SeenMessage *seen = nullptr;
        answerCondition([&](TfrmCondition *d) {
            check(d, "chkSameName");
            seen = answerNextMessageBox();
        });
        press();
        QVERIFY(!gate.timedOut());
        QCOMPARE(gate.started(), started);
        QVERIFY(progressShown);
        QVERIFY(seen && seen->seen);
        QCOMPARE(seen->text, QString("検索を中止しました"));
        QVERIFY(frmMain->isVisible());
        QVERIFY(!frmSearch->isVisible());
        QVERIFY(!frmList->isVisible());
        if (listAsScanned) {
            // Neither pruned nor sorted.
            QStringList after;
            for (const TAFile &f : frmList->session().list())
                after << QString::fromStdString(f.Path + f.Name);
            QCOMPARE(after, listAtAbort);
        }
    }

    void anAbortWhileARefinementRuleRunsRestoresTheList_data()
    {
        QTest::addColumn<int>("abortIn");
        // Wanted name, then size: each runs, the second after an abort too.
        QTest::newRow("first rule") << 1;
        QTest::newRow("second rule") << 2;
    }

    void anAbortWhileARefinementRuleRunsRestoresTheList()
    {
        QFETCH(int, abortIn);
        QStringList before, after;
        int started = 0;
        bool timedOut = true;
        SeenMessage *seen = nullptr;
        answerCondition([](TfrmCondition *d) { check(d, "chkSameName"); });
        whenResultListShows([&] {
            frmList->session().list().Select(2);
            frmList->CountSelectFiles();
            const auto listed = [] {
                QStringList files;
                for (const TAFile &f : frmList->session().list())
                    files << QString::fromStdString(f.Path + f.Name) + (f.Selected ? "*" : "");
                return files;
            };
            before = listed();
            WorkGate gate([&](int work) {
                if (work == abortIn)
                    frmSearch->btnAbort()->click();
            });
            gate.holdUntilAborted(abortIn);
            answerCondition([&](TfrmCondition *d) {
                check(d, "chkSameName", false);
                check(d, "chkFile");
                d->findChild<QLineEdit *>("WantFile")->setText("*.txt");
                check(d, "chkSize");
                d->findChild<QLineEdit *>("WantSize")->setText("0");
                d->findChild<QComboBox *>("condSize")->setCurrentText(">");
                seen = answerNextMessageBox();
            });
            frmList->findChild<QAction *>("Find1")->trigger();
            started = gate.started();
            timedOut = gate.timedOut();
            after = listed();
            QVERIFY(!frmList->session().abortFlag());
            QVERIFY(frmList->isVisible());
            QCOMPARE(frmList->findChild<QLabel *>("lblSelectNum")->text(), QString("1"));
        });
        press();
        QVERIFY(!timedOut);
        // No prune and no refill after the rules.
        QCOMPARE(started, 2);
        QVERIFY(seen && seen->seen);
        QCOMPARE(seen->text, QString("検索を中止しました"));
        QCOMPARE(after, before);
    }
};

QTEST_MAIN(SearchRunTest)
#include "tst_search_run.moc"

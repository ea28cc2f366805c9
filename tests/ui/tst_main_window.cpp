/*
 * Drives the program's real main window, its standing companion windows, the about box and the
 * help window through simulated clicks, keys and menu triggers, then checks what they show. The
 * tests reach the windows through shared globals such as frmMain and frmList, so the forms must
 * exist before a test body runs and be torn down after it. Tests that depend on how the forms
 * start out destroy and create them again under the conditions they need. Where an action opens a
 * modal box, the answer is arranged before the action, and the outcome is read from the record it
 * leaves.
 */
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeView>

#include "app/TAboutBox.h"
#include "app/TfrmMain.h"
#include "app/standing_forms.h"
#include "archiver/archiver_library.h"
#include "common/help_window.h"
#include "common/message_dialog.h"
#include "results/TfrmList.h"
#include "search/TfrmSearch.h"
#include "selection/TfrmCondition.h"
#include "ui_TfrmMain.h"
#include "ui_support.h"

using namespace gravlin::test;

// Qt Test runs the private slots as tests, calling init() before and cleanup() after each one, and
// once per row for a test with a _data slot. No test therefore builds on the window state another
// left behind.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The archiver and settings are arranged before the forms are created, because the forms
        // take their starting state from them; the archive check box, for example, is enabled or
        // not from creation on.
        withoutArchiver();
        useTemporarySettings();
        gravlin::createStandingForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
    }

    void cleanup()
    {
        // Some tests arrange an answer that is expected to stay unused, so what is still pending
        // is dropped here before the next test opens windows of its own.
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
    }

    void standingWindowsAndLook()
    {
        QVERIFY(frmList && frmSearch && frmCondition);
        QCOMPARE(frmMain->windowTitle(), QString("Gravlin"));
        QCOMPARE(frmMain->ui()->centralWidget->size(), QSize(553, 273));
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(frmMain->minimumSize(), frmMain->maximumSize());
        QCOMPARE(frmMain->ui()->GroupBox3->title(), QString("フォルダ指定"));
        QCOMPARE(frmMain->ui()->Button1->toolTip(), QString("選択"));
        QCOMPARE(frmMain->ui()->Button2->toolTip(), QString("非選択"));
        QCOMPARE(frmMain->ui()->btEnd->text(), QString("終了(&C)"));
        QVERIFY(!frmMain->ui()->chkUnder->isChecked());
        QCOMPARE(frmMain->ui()->chkUnder->text(), QString("下位のフォルダ内も検索する"));
        QCOMPARE(frmMain->ui()->chkLZH->text(), QString("LZH内のファイルも検索する"));
        const QStringList menus = {frmMain->ui()->mnuEnd->text(), frmMain->ui()->mnuHelp->text(),
                                   frmMain->ui()->SearchforHelpon1->text(), frmMain->ui()->mnuAbout->text()};
        QCOMPARE(menus, QStringList({"&End", "&Contents", "&Search for Help on...", "&About..."}));
    }

    void archiveSearchIsOffWithoutTheArchiverLibrary()
    {
        QVERIFY(!frmMain->ui()->chkLZH->isEnabled());
        QVERIFY(!frmMain->ui()->chkLZH->isChecked());
        QVERIFY(!frmList->compressionEnabled());
    }

    void nothingToAddBeforeTheTreeReportsAFolder()
    {
        // init() has already shown the window and let it process events, which gives the folder
        // tree time to report a folder. The forms are made anew and deliberately not shown, so the
        // state before any report can be checked.
        gravlin::destroyStandingForms();
        gravlin::createStandingForms();
        auto *ui = frmMain->ui();
        QVERIFY(!ui->btOK->isEnabled());
        QVERIFY(!ui->Button1->isEnabled());
        QCOMPARE(ui->CurrentSelect->text(), QString());
        QTest::mouseClick(ui->Button1, Qt::LeftButton);
        QCOMPARE(ui->SelectList->count(), 0);
    }

    void archiveSearchIsOfferedWithTheArchiverLibrary()
    {
        gravlin::destroyStandingForms();
        // This sits between destroying and creating the forms, since forms that already exist
        // would keep the state they got without the library.
        useBuiltArchiver();
        gravlin::createStandingForms();
        frmMain->show();
        QVERIFY(frmMain->ui()->chkLZH->isEnabled());
        QVERIFY(frmList->compressionEnabled());
    }

    void okFollowsTheFolderList()
    {
        auto *ui = frmMain->ui();
        QVERIFY(!ui->btOK->isEnabled());

        QTemporaryDir dir;
        frmMain->selectFolderInTree(dir.path());
        QCOMPARE(ui->CurrentSelect->text(), dir.path());
        QTest::mouseClick(ui->Button1, Qt::LeftButton);
        QCOMPARE(ui->SelectList->count(), 1);
        QVERIFY(ui->btOK->isEnabled());
        // Adding the same folder again is allowed: the list keeps duplicates, and searchFolders()
        // returns both entries, as file name bytes rather than QString.
        QTest::mouseClick(ui->Button1, Qt::LeftButton);
        QCOMPARE(ui->SelectList->count(), 2);
        QCOMPARE(frmMain->searchFolders(),
                 std::vector<std::string>(2, QFile::encodeName(dir.path()).toStdString()));

        // ← with no entry selected does nothing.
        ui->SelectList->clearSelection();
        QTest::mouseClick(ui->Button2, Qt::LeftButton);
        QCOMPARE(ui->SelectList->count(), 2);

        // Each pass selects the top row and removes it, so the count goes from 2 to 1 and then to
        // 0. The row must be selected every time, since the button acts on the selection alone.
        for (int left = 1; left >= 0; --left) {
            ui->SelectList->setCurrentRow(0);
            QTest::mouseClick(ui->Button2, Qt::LeftButton);
            QCOMPARE(ui->SelectList->count(), left);
        }
        QVERIFY(!ui->btOK->isEnabled());
    }

    void folderListIsSortedWithoutRegardToCase()
    {
        // Plain byte order would put "/Beta" first, because a capital B sorts before a small a.
        // Ignoring case gives "/alpha", "/Beta", "/beta/old", "/zeta", and the entries keep their
        // own spelling.
        frmMain->setSearchFolders({"/zeta", "/Beta", "/alpha", "/beta/old"});
        QStringList shown;
        for (int row = 0; row < frmMain->ui()->SelectList->count(); ++row)
            shown << frmMain->ui()->SelectList->item(row)->text();
        QCOMPARE(shown, QStringList({"/alpha", "/Beta", "/beta/old", "/zeta"}));
    }

    void doubleClickShowsTheWholeEntry()
    {
        auto *ui = frmMain->ui();
        frmMain->setSearchFolders({"/some/rather/long/folder name"});
        QListWidgetItem *item = ui->SelectList->item(0);
        ui->SelectList->setCurrentItem(item);
        // Arranged before the double-click, because a modal box runs its own event loop and the
        // test could not answer it afterwards.
        SeenMessage *seen = answerNextMessageBox();
        // The rectangle is in viewport coordinates, which is why the mouse events go to the
        // viewport and not to the list itself.
        const QRect cell = ui->SelectList->visualItemRect(item);
        // An item view takes a double-click only after the press that starts it.
        QTest::mouseClick(ui->SelectList->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(ui->SelectList->viewport(), Qt::LeftButton, {}, cell.center());
        QTRY_VERIFY(seen->seen);
        QCOMPARE(seen->title, QString("Gravlin"));
        QCOMPARE(seen->text, QString("/some/rather/long/folder name"));

        // Nothing selected: a double-click on the empty part shows nothing.
        ui->SelectList->clearSelection();
        SeenMessage *none = answerNextMessageBox();
        // The count of modal windows also catches a window that the arranged answer would not
        // record.
        const int shownBefore = modalWindowsShown();
        QTest::mouseDClick(ui->SelectList->viewport(), Qt::LeftButton, {},
                           QPoint(5, ui->SelectList->viewport()->height() - 5));
        // The handler has returned; anything it deferred runs now.
        drainEvents();
        QVERIFY(!none->seen);
        QCOMPARE(modalWindowsShown(), shownBefore);
    }

    void aboutBox()
    {
        // A failed QVERIFY inside the lambda leaves only the lambda. The flag is set after the
        // last check there, so the outer test can tell that the box appeared and its checks were
        // reached and passed.
        bool checked = false;
        whenModalShows([&](QWidget *modal) {
            auto *box = qobject_cast<TAboutBox *>(modal);
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QString("バージョン情報"));
            SeenMessage *thanks = answerNextMessageBox();
            QTest::mouseDClick(box->programIcon(), Qt::LeftButton);
            QTRY_VERIFY(thanks->seen);
            QCOMPARE(thanks->text, QString("Thank you for using this program."));
            checked = true;
            box->accept();
        });
        frmMain->ui()->mnuAbout->trigger();
        QVERIFY(checked);
    }

    void helpOpensTheMainTopic()
    {
        QTemporaryDir dir;
        QFile page(dir.filePath("main.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<html><body>main topic</body></html>");
        page.close();
        QFile index(dir.filePath("index.html"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("<html><head><meta name=\"keywords\" content=\"a,b\"></head><body>contents</body></html>");
        index.close();
        gravlin::HelpWindow::instance().setHelpFolder(dir.path() + "/");
        QTest::mouseClick(frmMain->ui()->btHelp, Qt::LeftButton);
        auto *page2 = gravlin::HelpWindow::instance().findChild<QTextBrowser *>("helpPage");
        QVERIFY(gravlin::HelpWindow::instance().isVisible());
        QVERIFY(page2->source().toString().endsWith("main.html"));

        // A missing help folder is reported, not silently ignored.
        gravlin::HelpWindow::quit();
        gravlin::HelpWindow::instance().setHelpFolder(dir.path() + "/missing/");
        SeenMessage *seen = answerNextMessageBox();
        QTest::mouseClick(frmMain->ui()->btHelp, Qt::LeftButton);
        QTRY_VERIFY(seen->seen);
        // The word comes from the folder name set above, so the message has to name the path that
        // failed.
        QVERIFY(seen->text.contains("missing"));
    }

    // The desktop puts the program's name after a window's title
    // ("ヘルプ — Gravlin"), so the help window's own title leaves it out.
    void helpTitleNamesTheProgramOnce()
    {
        gravlin::HelpWindow &help = gravlin::HelpWindow::instance();
        help.setHelpFolder(GRAVLIN_BIN_DIR "/help/");
        QVERIFY(help.showContents());
        QCOMPARE(help.windowTitle(), QString("ヘルプ"));
        QVERIFY(!help.windowTitle().contains(gravlin::kApplicationTitle));
        gravlin::HelpWindow::quit();
    }

    void keywordSearchFindsATopicInTheRealHelpPages()
    {
        gravlin::HelpWindow &help = gravlin::HelpWindow::instance();
        help.setHelpFolder(GRAVLIN_BIN_DIR "/help/");
        frmMain->ui()->SearchforHelpon1->trigger();
        QVERIFY(help.isVisible());
        auto *edit = help.findChild<QLineEdit *>("helpKeyword");
        auto *keywords = help.findChild<QListWidget *>("helpKeywordList");
        QVERIFY(keywords->count() > 10);
        // Typing alone must move the list to a matching keyword; Return then opens its topic.
        QTest::keyClicks(edit, "LZH");
        QVERIFY(keywords->currentItem());
        QVERIFY(keywords->currentItem()->text().startsWith("LZH", Qt::CaseInsensitive));
        QTest::keyClick(edit, Qt::Key_Return);
        auto *page = help.findChild<QTextBrowser *>("helpPage");
        QVERIFY(!page->source().isEmpty());
        QVERIFY(page->toPlainText().contains("LZH"));

        // The contents page lists the three window topics.
        frmMain->ui()->mnuHelp->trigger();
        auto *contents = help.findChild<QTextBrowser *>("helpContents");
        // The HTML is searched because the page names stand in the link targets, which plain text
        // would not include.
        for (const char *topic : {"main.html", "condition.html", "list.html"})
            QVERIFY(contents->toHtml().contains(topic));
        gravlin::HelpWindow::quit();
    }

    void everyWayOutEndsTheProgram_data()
    {
        // The number picks the branch in the test below, and the row name labels the result.
        QTest::addColumn<int>("way");
        QTest::newRow("close box") << 0;
        QTest::newRow("終了(&C)") << 1;
        QTest::newRow("&End") << 2;
    }

    void everyWayOutEndsTheProgram()
    {
        QFETCH(int, way);
        // One entry is put in the result list so that the final count of 0 proves that ending the
        // program emptied it.
        frmList->session().list().AddFile("a", "/", 1, 0);
        // The other standing windows are up too, hidden, as in the program.
        QTimer::singleShot(0, frmMain, [way] {
            if (way == 0)
                frmMain->close();
            else if (way == 1)
                QTest::mouseClick(frmMain->ui()->btEnd, Qt::LeftButton);
            else
                frmMain->ui()->mnuEnd->trigger();
        });
        // A program that does not end would leave the test in exec(); the
        // guard is this test's own and goes with it.
        QTimer guard;
        guard.setSingleShot(true);
        // Exit code 99 differs from the expected 0, so a program that fails to end gives a failed
        // comparison after 60 seconds instead of a hang.
        connect(&guard, &QTimer::timeout, qApp, [] { qApp->exit(99); });
        guard.start(60000);
        // The zero timer above fires only once this event loop runs, so the window is closed from
        // inside exec(), as a user would do it.
        QCOMPARE(qApp->exec(), 0);
        QVERIFY(!frmMain->isVisible());
        QCOMPARE(frmList->session().list().Count(), 0);
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"

// The kept result on real windows: the main window opens the last one and
// the list shows it with its marks; a file changed since is shown with its
// own mark, refused by delete and compared again on request; the list's
// File menu saves a copy under a name and opens one; a session file that
// cannot be used is told once and the program goes on without it.

#include <QtTest>

#include <QAbstractButton>
#include <QAction>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

#include <memory>

#include "app/TfrmMain.h"
#include "app/standing_forms.h"
#include "results/TfrmList.h"
#include "results/file_list_model.h"
#include "search/TfrmSearch.h"
#include "session/messages.h"
#include "session/result_session.h"
#include "session/session_paths.h"
#include "session/session_store.h"
#include "ui_TfrmMain.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

QAction *listAction(const char *name)
{
    return frmList->findChild<QAction *>(name);
}

QAction *openLast()
{
    return frmMain->findChild<QAction *>("mnuOpenLast");
}

// Answers every message box (Yes where it asks, else OK) and keeps what
// each said; the list window and the progress window are left alone.
class Boxes {
public:
    Boxes()
        : m_every([](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; },
                  [this](QWidget *modal) {
                      auto *box = qobject_cast<QMessageBox *>(modal);
                      texts << box->text();
                      if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                          yes->click();
                      else if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                          ok->click();
                      else
                          box->reject();
                  })
    {
    }
    QStringList texts;

private:
    AnswerEveryModal m_every;
};

// Acts on the result list once it waits for the user, then closes it.
void whenResultListShows(const std::function<void()> &look)
{
    whenModalShows([](QWidget *modal) { return modal == frmList; },
                   [look](QWidget *) {
                       look();
                       listAction("Cansel1")->trigger();
                   });
}

// Answers the next name dialog with @p name (an item of a list, or a text).
void answerNameDialog(const QString &name)
{
    whenModalShows([](QWidget *modal) { return qobject_cast<QInputDialog *>(modal) != nullptr; },
                   [name](QWidget *modal) {
                       auto *dialog = qobject_cast<QInputDialog *>(modal);
                       // A list of the names saved, or a line for a new one.
                       QVERIFY(dialog->comboBoxItems().isEmpty() || dialog->comboBoxItems().contains(name));
                       dialog->setTextValue(name);
                       dialog->accept();
                   });
}

QStringList marks()
{
    QStringList texts;
    for (int row = 0; row < frmList->model()->rowCount(); ++row)
        texts << listMark(row);
    return texts;
}

int rowOf(const QString &path)
{
    const TFile &list = frmList->session().list();
    for (int row = 0; row < list.Count(); ++row)
        if (QString::fromStdString(list.Items(row).Path + list.Items(row).Name) == path)
            return row;
    return -1;
}

} // namespace

class KeptResultTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_one, m_oneCopy, m_two, m_twoCopy;

    // A result kept in the last session as a search left it: two groups of
    // two, the copies in b marked.
    void keepAResult()
    {
        gravlin::ResultSession session(gravlin::noTick);
        auto store = std::make_unique<gravlin::SessionStore>();
        QCOMPARE(store->open(gravlin::lastSessionPath()), gravlin::SessionOpen::Opened);
        session.setStore(std::move(store));
        gravlin::SearchRequest request;
        request.folders = {bytes(m_dir->path())};
        request.options.subfolders = true;
        request.options.threads = 1;
        gravlin::Condition sameContent;
        sameContent.sameContent = true;
        session.search(request, sameContent, gravlin::noTick,
                       [](const std::string &, const std::string &, const std::string &) {});
        QCOMPARE(session.list().Count(), 4);
        session.setAllMarks(false);
        for (int row = 0; row < session.list().Count(); ++row)
            if (session.list().Items(row).Path.view().ends_with("/b/"))
                session.toggleMark(row);
    }

    void startProgram()
    {
        gravlin::createStandingForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        gravlin::keepResults();
    }

private slots:
    void initTestCase()
    {
        withoutArchiver();
    }

    void init()
    {
        useTemporarySettings();
        QDir(QString::fromStdString(gravlin::sessionFolder())).removeRecursively();
        m_dir = std::make_unique<QTemporaryDir>();
        m_one = m_dir->filePath("a/one.txt");
        m_oneCopy = m_dir->filePath("b/one copy.txt");
        m_two = m_dir->filePath("a/two.txt");
        m_twoCopy = m_dir->filePath("b/two copy.txt");
        write(m_one, "first bytes");
        write(m_oneCopy, "first bytes");
        write(m_two, "second!");
        write(m_twoCopy, "second!");
    }

    void cleanup()
    {
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
        m_dir.reset();
    }

    void withoutAKeptResultNothingIsOffered()
    {
        startProgram();
        QVERIFY(openLast());
        QCOMPARE(openLast()->text(), QString("前回の結果を開く(&O)"));
        QVERIFY(!openLast()->isEnabled());
        QVERIFY(frmList->session().store());
    }

    void theLastResultOpensWithItsMarks()
    {
        keepAResult();
        startProgram();
        QVERIFY(openLast()->isEnabled());
        Boxes boxes;
        bool looked = false;
        whenResultListShows([&] {
            looked = true;
            QCOMPARE(frmList->model()->rowCount(), 4);
            QCOMPARE(listMark(rowOf(m_oneCopy)), QString(" >>"));
            QCOMPARE(listMark(rowOf(m_twoCopy)), QString(" >>"));
            QCOMPARE(listMark(rowOf(m_one)), QString());
            QCOMPARE(listLabel("lblFindNum"), QString("4"));
            QCOMPARE(listLabel("lblSelectNum"), QString("2"));
            QVERIFY(!listAction("Recompare1")->isEnabled());
            QVERIFY(listAction("KeepOneOfEach1")->isEnabled());
        });
        openLast()->trigger();
        QVERIFY(looked);
        // Nothing was dropped or changed: no box, the list only.
        QCOMPARE(boxes.texts, QStringList());
        QVERIFY(frmMain->isVisible());
        QCOMPARE(frmMain->searchFolders(), std::vector<std::string>{bytes(m_dir->path())});
        QVERIFY(frmMain->ui()->chkUnder->isChecked());
    }

    void aChangedFileIsMarkedAsSuchAndRefusedUntilComparedAgain()
    {
        keepAResult();
        // One copy changed (its bytes the same), the other is gone.
        struct stat info {};
        QCOMPARE(::stat(bytes(m_oneCopy).c_str(), &info), 0);
        struct utimbuf times {};
        times.actime = info.st_atime;
        times.modtime = info.st_mtime - 3600;
        QCOMPARE(::utime(bytes(m_oneCopy).c_str(), &times), 0);
        QVERIFY(QFile::remove(m_twoCopy));

        startProgram();
        Boxes boxes;
        bool looked = false;
        whenResultListShows([&] {
            looked = true;
            // The one box came first and said both.
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY(boxes.texts[0].startsWith(
                "1" + QString::fromUtf8(gravlin::session_messages::kDroppedSuffix)));
            QVERIFY(boxes.texts[0].endsWith("1" + QString::fromUtf8(gravlin::session_messages::kChangedSuffix)));
            QCOMPARE(frmList->model()->rowCount(), 3);
            const int changed = rowOf(m_oneCopy);
            QVERIFY(changed >= 0);
            QCOMPARE(listMark(changed), QString(">>*"));
            QVERIFY(listAction("Recompare1")->isEnabled());

            // The delete leaves it where it is and says so.
            listAction("Delete1")->trigger();
            QVERIFY(QFile::exists(m_oneCopy));
            QVERIFY(boxes.texts.last().contains(QFileInfo(m_oneCopy).fileName()));
            QVERIFY(rowOf(m_oneCopy) >= 0);
            QCOMPARE(listMark(rowOf(m_oneCopy)), QString(" *"));

            // Compared again, it is an ordinary copy of its group.
            listAction("Recompare1")->trigger();
            QCOMPARE(boxes.texts.last(), gravlin::session_messages::recompared(1, 0));
            QCOMPARE(listMark(rowOf(m_oneCopy)), QString());
            QVERIFY(!listAction("Recompare1")->isEnabled());
            QCOMPARE(frmList->session().changedCount(), 0);
        });
        openLast()->trigger();
        QVERIFY(looked);
    }

    void theFileMenuSavesACopyUnderANameAndOpensIt()
    {
        keepAResult();
        startProgram();
        bool looked = false;
        whenResultListShows([&] {
            looked = true;
            const QList<QAction *> file = frmList->findChild<QMenu *>("menuFile")->actions();
            QAction *save = listAction("SaveResultAs1");
            QAction *open = listAction("OpenResult1");
            QAction *recompare = listAction("Recompare1");
            QVERIFY(save && open && recompare);
            QCOMPARE(save->text(), QString("結果に名前を付けて保存..."));
            QCOMPARE(open->text(), QString("結果を開く..."));
            QCOMPARE(recompare->text(), QString("再比較"));
            QCOMPARE(file.indexOf(save), file.indexOf(listAction("SaveAs1")) + 2);
            QCOMPARE(file.indexOf(open), file.indexOf(save) + 1);
            QCOMPARE(file.indexOf(recompare), file.indexOf(save) + 2);

            const QStringList saved = marks();
            answerNameDialog("写真/2026");
            save->trigger();
            QCOMPARE(gravlin::namedSessions(), std::vector<std::string>{"写真/2026"});

            // The marks change after the save; the copy opens as it was.
            listAction("SetSelect")->trigger();
            QVERIFY(marks() != saved);
            answerNameDialog("写真/2026");
            open->trigger();
            QCOMPARE(marks(), saved);
            QCOMPARE(listLabel("lblSelectNum"), QString("2"));
        });
        openLast()->trigger();
        QVERIFY(looked);
    }

    void aStoreThatCannotBeUsedIsToldOnce_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another copy has it") << true << QString::fromUtf8(gravlin::session_messages::kLocked);
        QTest::newRow("damaged") << false << QString::fromUtf8(gravlin::session_messages::kDamaged);
    }

    void aStoreThatCannotBeUsedIsToldOnce()
    {
        QFETCH(bool, locked);
        QFETCH(QString, reason);
        keepAResult();
        gravlin::SessionStore other;
        if (locked)
            QCOMPARE(other.open(gravlin::lastSessionPath()), gravlin::SessionOpen::Opened);
        else
            write(QString::fromStdString(gravlin::lastSessionPath()), std::string(4096, 'x'));

        Boxes boxes;
        startProgram();
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].startsWith(reason));
        QVERIFY(boxes.texts[0].endsWith(QString::fromUtf8(gravlin::session_messages::kGoingOnWithout)));
        QVERIFY(!frmList->session().store());
        QVERIFY(!openLast()->isEnabled());
        QVERIFY(frmMain->isVisible());
        if (!locked) {
            QFile file(QString::fromStdString(gravlin::lastSessionPath()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray(4096, 'x'));
        }
        // The program goes on: a result still shows, it is only not kept.
        frmList->session().list().AddFile("one.txt", bytes(m_dir->path()) + "/a/", 11, 0);
        frmList->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmList));
        frmList->SetDataTofrmList();
        QCOMPARE(frmList->model()->rowCount(), 1);
    }
};

QTEST_MAIN(KeptResultTest)
#include "tst_kept_result.moc"

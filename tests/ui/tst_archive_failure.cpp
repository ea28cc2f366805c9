// An archive that cannot be listed during a search: the user learns which
// one and why, with the progress window's count up to date.

#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QTemporaryDir>

#include <fstream>

#include "app/TfrmMain.h"
#include "app/standing_forms.h"
#include "archiver/archiver_library.h"
#include "archiver/lib/gravlin_lha.h"
#include "archiver/messages.h"
#include "results/TfrmList.h"
#include "search/TfrmSearch.h"
#include "selection/TfrmCondition.h"
#include "ui_TfrmMain.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

// What the "Unlha Error !" box showed, and the progress window behind it.
struct SeenFailure {
    bool seen = false;
    QString caption;
    QString text;
    QString details;
    QString progressCount;
    int found = -1;
};

} // namespace

class ArchiveFailureTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        useTemporarySettings();
        useBuiltArchiver();
        gravlin::createStandingForms();
    }

    void cleanupTestCase()
    {
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
        gravlin::setArchiverLibraryPath({});
    }

    // The box said only "Unlha Error !", and the progress window behind it
    // still read 0 with eleven files found.
    void theBoxNamesTheArchiveAndTheReasonOverAnUpToDateCount()
    {
        QTemporaryDir dir;
        for (const char *name : {"a/same.txt", "a/one.txt", "a/two.txt", "c/same.txt"})
            write(dir.filePath(name), name);
        const QString broken = dir.filePath("b/broken.lzh");
        write(broken, "this is no archive at all");
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        frmMain->setSearchFolders({bytes(dir.filePath("a")), bytes(dir.filePath("b")), bytes(dir.filePath("c"))});
        QVERIFY(frmMain->ui()->chkLZH->isEnabled());
        frmMain->ui()->chkLZH->setChecked(true);

        SeenFailure seen;
        whenModalShows([](QWidget *modal) { return modal == frmCondition; },
                       [&seen](QWidget *) {
                           auto *sameName = frmCondition->findChild<QCheckBox *>("chkSameName");
                           if (!sameName->isChecked())
                               sameName->click();
                           whenModalShows([](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; },
                                          [&seen](QWidget *modal) {
                                              auto *box = qobject_cast<QMessageBox *>(modal);
                                              seen.seen = true;
                                              seen.caption = box->windowTitle();
                                              seen.text = box->text();
                                              seen.details = box->informativeText();
                                              seen.progressCount = frmSearch->foundLabel()->text();
                                              seen.found = frmList->session().list().Count();
                                              box->done(QMessageBox::Ok);
                                          });
                           QMetaObject::invokeMethod(frmCondition, "accept");
                       });
        int listed = 0;
        whenModalShows([](QWidget *modal) { return modal == frmList; },
                       [&listed](QWidget *) {
                           listed = frmList->session().list().Count();
                           frmList->findChild<QAction *>("Cansel1")->trigger();
                       });
        QTest::mouseClick(frmMain->ui()->btOK, Qt::LeftButton);

        QVERIFY(seen.seen);
        QCOMPARE(seen.caption, QString("Gravlin"));
        QCOMPARE(seen.text, QString("Unlha Error !"));
        const QStringList details = seen.details.split('\n');
        QCOMPARE(details.size(), 2);
        QCOMPARE(details[0], broken);
        // The reason in Japanese, worded from the archiver's code: not the
        // library's English ("not an LZH archive: no header found").
        QCOMPARE(details[1], QString::fromStdString(gravlin::archiver_messages::reasonFor(GRAVLIN_LHA_DAMAGED)));
        QCOMPARE(details[1], QString("LZH書庫ではないか、書庫が壊れているか途中で切れています"));
        // The files of the folder before the archive were all counted.
        QCOMPARE(seen.found, 3);
        QCOMPARE(seen.progressCount, QString("見つかったファイル: 3"));
        QCOMPARE(listed, 2);
    }
};

QTEST_MAIN(ArchiveFailureTest)
#include "tst_archive_failure.moc"

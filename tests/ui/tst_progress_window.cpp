/*
 * Takes the standing progress window through its search, delete and sort modes and checks its
 * look, its abort path, its animation and its size. A fresh set of standing forms is made around
 * each test, and the tests reach the window through frmSearch and the abort flag through the
 * session of frmList. The mode is set before show(), and caption, controls and height are read
 * after it. A test that needs another mode or the usual size hides the window and shows it again.
 */
#include <QtTest>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/standing_forms.h"
#include "results/TfrmList.h"
#include "search/TfrmSearch.h"
#include "selection/messages.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

// The names of the shown controls that reach beyond the window's edges.
QString clippedControls()
{
    QStringList clipped;
    // Only direct children are compared, because geometry() is given in the parent's coordinates
    // and matches the window's rect() for them alone. Hidden controls are passed over: the abort
    // button may lie outside the shorter window of a mode that does not use it.
    for (QWidget *control : frmSearch->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (control->isVisible() && !frmSearch->rect().contains(control->geometry()))
            clipped << control->objectName();
    }
    return clipped.join(", ");
}

} // namespace

class ProgressWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        withoutArchiver();
        // The temporary settings have to be in place before the forms are made, since creating the
        // forms reads them.
        useTemporarySettings();
        gravlin::createStandingForms();
    }

    void cleanup()
    {
        // Answers still waiting are dropped first, so that one left behind by a failed test cannot
        // act on a window of the next.
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
    }

    void eachModeHasItsLooks_data()
    {
        // The mode travels as an int and is cast back in the test, which spares declaring the enum
        // to Qt's meta-type system.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("abortButton");
        QTest::newRow("search") << 1 << "検索中…" << "検索中です" << true;
        QTest::newRow("delete") << 2 << "削除中…" << "削除中です" << false;
        QTest::newRow("sort") << 3 << "ソート中…" << "ソート中です" << false;
    }

    void eachModeHasItsLooks()
    {
        QFETCH(int, mode);
        QFETCH(QString, caption);
        QFETCH(QString, message);
        QFETCH(bool, abortButton);
        frmSearch->ShowMode = static_cast<gravlin::ProgressMode>(mode);
        frmSearch->show();
        QCOMPARE(frmSearch->windowTitle(), caption);
        QCOMPARE(frmSearch->Mess()->text(), message);
        QCOMPARE(frmSearch->btnAbort()->isVisible(), abortButton);
        QCOMPARE(frmSearch->btnAbort()->text(), QString("ｷｬﾝｾﾙ"));
        // The found label follows the same flag as the button: both show for a search and for
        // neither of the other modes.
        QCOMPARE(frmSearch->foundLabel()->isVisible(), abortButton);
        const QString clipped = clippedControls();
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        QVERIFY(textFits(frmSearch->Mess()));
        QCOMPARE(frmSearch->cursor().shape(), Qt::WaitCursor);
        QVERIFY(frmSearch->Timer1()->isActive());
        frmSearch->hide();
        QVERIFY(!frmSearch->Timer1()->isActive());
        QCOMPARE(frmSearch->cursor().shape(), Qt::ArrowCursor);
    }

    void aSearchAfterADeleteGetsItsButtonBack()
    {
        frmSearch->ShowMode = gravlin::ProgressMode::Deleting;
        frmSearch->show();
        // The height is taken while the delete window is still shown, before the next showing lays
        // the window out for a search.
        const int deleteHeight = frmSearch->height();
        frmSearch->hide();
        frmSearch->ShowMode = gravlin::ProgressMode::Searching;
        frmSearch->show();
        // The search's window is the taller one: it has the button's room.
        QVERIFY(frmSearch->height() > deleteHeight);
        QVERIFY(frmSearch->btnAbort()->isVisible());
        const QString clipped = clippedControls();
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
    }

    void escapeAbortsOnlyWhileTheButtonShows()
    {
        frmSearch->ShowMode = gravlin::ProgressMode::Deleting;
        frmSearch->show();
        QTest::keyClick(frmSearch, Qt::Key_Escape);
        QVERIFY(!frmList->session().abortFlag());
        QVERIFY(frmSearch->isVisible());
        frmSearch->hide();

        frmSearch->ShowMode = gravlin::ProgressMode::Searching;
        frmSearch->show();
        QTest::keyClick(frmSearch, Qt::Key_Escape);
        QVERIFY(frmList->session().abortFlag());
        // The window stays until the running work takes it down.
        QVERIFY(frmSearch->isVisible());
        // Escape has already raised the flag. Without this reset the last check would pass even if
        // a click on the button did nothing.
        frmList->session().abortFlag() = false;
        QTest::mouseClick(frmSearch->btnAbort(), Qt::LeftButton);
        QVERIFY(frmList->session().abortFlag());
    }

    void theUserCannotCloseIt()
    {
        frmSearch->ShowMode = gravlin::ProgressMode::Searching;
        frmSearch->show();
        // close() sends the same close event as the window frame would, and the window has to
        // refuse it. hide() still takes the window down, as the other tests show.
        frmSearch->close();
        QVERIFY(frmSearch->isVisible());
        QVERIFY(!(frmSearch->windowFlags() & Qt::WindowCloseButtonHint));
    }

    void theAnimationCyclesThroughThreeFrames()
    {
        frmSearch->ShowMode = gravlin::ProgressMode::Sorting;
        frmSearch->show();
        QCOMPARE(frmSearch->AnimStep, 1);
        // The window's own timer drives the frames; a short interval keeps
        // the test quick. Each wait returns right after one tick.
        frmSearch->Timer1()->setInterval(10);
        QSignalSpy ticks(frmSearch->Timer1(), &QTimer::timeout);
        QList<qint64> frames;
        for (int step = 0; step < 4; ++step) {
            QVERIFY(ticks.wait(30000));
            // Copies of one pixmap share a cache key, so equal keys at steps 0 and 3 mean that the
            // window reuses its three pictures instead of drawing new ones.
            frames << frmSearch->Image1()->pixmap().cacheKey();
        }
        QCOMPARE(ticks.size(), 4);
        // Four ticks through a cycle of three end one step past the start, so a count that began
        // at 1 stands at 2.
        QCOMPARE(frmSearch->AnimStep, 2);
        QVERIFY(frames[0] != frames[1] && frames[1] != frames[2] && frames[0] != frames[2]);
        QCOMPARE(frames[3], frames[0]);
        QCOMPARE(frmSearch->Image1()->pixmap().size(), QSize(32, 32));
    }

    void theFoundCountShowsProgress()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        frmSearch->ShowMode = gravlin::ProgressMode::Searching;
        frmSearch->show();
        frmSearch->setFoundCount(1234567);
        QVERIFY(frmSearch->foundLabel()->text().contains("1,234,567"));
    }

    void aLongProgressLineWidensTheWindowUntilItsNextShowing()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        frmSearch->ShowMode = gravlin::ProgressMode::Searching;
        frmSearch->show();
        const QSize usual = frmSearch->size();
        gravlin::ContentProgress progress;
        // Seven-digit counts and byte totals in the hundreds of trillions make a line too long for
        // the usual width.
        progress.filesDone = 1234567;
        progress.filesTotal = 7654321;
        progress.bytesDone = 123'400'000'000'000;
        progress.bytesTotal = 987'600'000'000'000;
        const QString line = gravlin::selection_messages::contentProgress(progress);
        frmSearch->setProgressText(line);
        QCOMPARE(frmSearch->foundLabel()->text(), line);
        QVERIFY(textFits(frmSearch->foundLabel()));
        QVERIFY(frmSearch->width() > usual.width());
        QCOMPARE(frmSearch->height(), usual.height());
        const QString clipped = clippedControls();
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        // The controls stay centred in the wider window.
        for (QWidget *centred : {static_cast<QWidget *>(frmSearch->btnAbort()), static_cast<QWidget *>(frmSearch->Image1())})
            QVERIFY(qAbs(centred->geometry().center().x() - frmSearch->rect().center().x()) <= 1);
        // A shorter line later keeps the width: the window does not shake.
        const int wide = frmSearch->width();
        frmSearch->setProgressText("1 / 2");
        QCOMPARE(frmSearch->width(), wide);

        frmSearch->hide();
        frmSearch->show();
        // The next showing gives up both the extra width and the progress text, and the label is
        // back to its count of found files.
        QCOMPARE(frmSearch->size(), usual);
        QVERIFY(frmSearch->foundLabel()->text().startsWith("見つかったファイル: "));
    }
};

QTEST_MAIN(ProgressWindowTest)
#include "tst_progress_window.moc"

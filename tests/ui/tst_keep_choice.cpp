// How the file that stays in each content group is chosen: the dialog
// (criteria order, reference folders, the live line, OK and Cancel), the
// choice remembered in the settings file, and the status line's space that
// a delete of the marks would free, counted by inode.

#include <QtTest>

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <unistd.h>

#include "app/standing_forms.h"
#include "common/dos_time.h"
#include "results/TfrmKeepChoice.h"
#include "results/TfrmList.h"
#include "results/file_list_model.h"
#include "results/result_grid_view.h"
#include "results/messages.h"
#include "results/settings_file.h"
#include "ui_support.h"

using namespace gravlin::test;
using K = gravlin::KeepCriterion;
namespace messages = gravlin::results_messages;

namespace {

QStringList marks()
{
    QStringList texts;
    for (int row = 0; row < frmList->model()->rowCount(); ++row)
        texts << listMark(row);
    return texts;
}

QListWidgetItem *criterionItem(QListWidget *list, K criterion)
{
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->data(Qt::UserRole).toInt() == static_cast<int>(criterion))
            return list->item(row);
    }
    return nullptr;
}

// The dialog's live line once it has been worked out (beside the windows'
// thread) for the choice as it stands.
QString settledPreview(TfrmKeepChoice *dialog)
{
    if (!QTest::qWaitFor([&] { return dialog->previewText() != messages::keepPreviewPending(); }, 30000))
        qWarning("the live line was not worked out within 30 s");
    return dialog->previewText();
}

void clickButton(QWidget *dialog, const char *name)
{
    auto *button = dialog->findChild<QPushButton *>(name);
    QVERIFY2(button, name);
    button->click();
}

void pressOk(QWidget *dialog, bool ok)
{
    auto *box = dialog->findChild<QDialogButtonBox *>("Buttons");
    box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
}

} // namespace

class KeepChoiceTest : public QObject {
    Q_OBJECT

private:
    std::string m_settings;
    QTemporaryDir m_dir;

    QString at(const QString &relative) const { return m_dir.filePath(relative); }

    // Group 1: "a (1).txt" and "a.txt" (100 bytes; a.txt has a second name
    // outside the list); group 2: "b_2.dat" and "ref/b.dat" (300 bytes).
    void fillGroups()
    {
        TFile &list = frmList->session().list();
        list.Clear();
        list.HasContentGroups = true;
        const uint32_t date = gravlin::packDosDateTime({2024, 1, 2, 3, 4, 6});
        const struct {
            const char *relative;
            int64_t size;
            uint32_t group;
        } files[] = {{"a (1).txt", 100, 1}, {"a.txt", 100, 1}, {"b_2.dat", 300, 2}, {"ref/b.dat", 300, 2}};
        for (const auto &f : files) {
            const QFileInfo info(at(f.relative));
            list.AddFile(bytes(info.fileName()), bytes(info.absolutePath()) + "/", f.size, date);
            list.Items(list.Count() - 1).ContentGroup = f.group;
        }
        frmList->SetDataTofrmList();
    }

    void showList()
    {
        gravlin::createStandingForms();
        frmList->show();
        QVERIFY(waitUntilActive(frmList));
    }

    // Shows four files in the list: the two names of one file (l1, l2),
    // a.txt whose second name lies outside the list, and b_2.dat.
    void showLinkedFiles()
    {
        TFile &list = frmList->session().list();
        list.Clear();
        const uint32_t date = gravlin::packDosDateTime({2024, 1, 2, 3, 4, 6});
        for (const char *name : {"l1", "l2", "a.txt", "b_2.dat"})
            list.AddFile(name, bytes(m_dir.path()) + "/", QFileInfo(at(name)).size(), date);
        frmList->SetDataTofrmList();
    }

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        withoutArchiver();
        QVERIFY(m_dir.isValid());
        write(at("a (1).txt"), std::string(100, 'a'));
        write(at("a.txt"), std::string(100, 'a'));
        write(at("elsewhere/keep"), "");
        QCOMPARE(::link(bytes(at("a.txt")).c_str(), bytes(at("elsewhere/a.txt")).c_str()), 0);
        write(at("b_2.dat"), std::string(300, 'b'));
        write(at("ref/b.dat"), std::string(300, 'b'));
        write(at("l1"), std::string(50, 'l'));
        QCOMPARE(::link(bytes(at("l1")).c_str(), bytes(at("l2")).c_str()), 0);
        QCOMPARE(::symlink("ref", bytes(at("ref-link")).c_str()), 0);
    }

    void init()
    {
        m_settings = useTemporarySettings();
        showList();
    }

    void cleanup()
    {
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
    }

    // "各グループで1つを残して選択" is the one command: it stands in the File
    // menu and the pop-up menu, is offered for a list with content groups,
    // and asks before it marks.
    void keepOneOfEachAsksAndIsTheOnlyCommand()
    {
        QAction *keepOne = frmList->findChild<QAction *>("KeepOneOfEach1");
        QVERIFY(keepOne);
        QCOMPARE(keepOne->text(), QString::fromUtf8("各グループで1つを残して選択"));
        QVERIFY(!frmList->findChild<QAction *>("KeepChoice1"));
        for (QAction *action : frmList->findChildren<QAction *>())
            QVERIFY2(!action->text().startsWith(QString::fromUtf8("残すファイルの選び方")), qPrintable(action->text()));
        QVERIFY(frmList->findChild<QMenu *>("menuFile")->actions().contains(keepOne));
        bool inPopup = false;
        for (QMenu *menu : frmList->findChildren<QMenu *>())
            inPopup = inPopup || (menu != frmList->findChild<QMenu *>("menuFile") && menu->actions().contains(keepOne));
        QVERIFY(inPopup);
        QVERIFY(!keepOne->isEnabled());
        fillGroups();
        QVERIFY(keepOne->isEnabled());
        auto answer = answerKeepChoice(true);
        keepOne->trigger();
        QVERIFY(answer.answered());
        QCOMPARE(marks(), QStringList({"", " >>", "", " >>"}));
    }

    // The criteria decide in the order shown; the live line follows every
    // change; OK marks by the choice and the settings file keeps it, which
    // the dialog opens on in the next run.
    void theChosenOrderDecidesAndIsRemembered()
    {
        fillGroups();
        const QString ref = at("ref");
        QStringList previews;
        gravlin::KeepChoice chosen;
        auto answer = whenModalShows([&](QWidget *modal) {
            auto *dialog = qobject_cast<TfrmKeepChoice *>(modal);
            QVERIFY(dialog);
            auto *criteria = dialog->findChild<QListWidget *>("Criteria");
            QCOMPARE(criteria->count(), 9);
            // No choice yet: the first of each group stays. a.txt has a name
            // outside the list, so marking it frees nothing.
            previews << settledPreview(dialog);
            criterionItem(criteria, K::NotCopyName)->setCheckState(Qt::Checked);
            previews << settledPreview(dialog);
            // "Outside the reference folder" moved above the name: it
            // decides group 2, the name group 1 (both of its files outside).
            criterionItem(criteria, K::OutsideReference)->setCheckState(Qt::Checked);
            dialog->addReferenceFolder(ref);
            criteria->setCurrentItem(criterionItem(criteria, K::OutsideReference));
            const int below = criteria->row(criterionItem(criteria, K::NotCopyName));
            while (criteria->currentRow() > below)
                clickButton(dialog, "MoveUp");
            previews << settledPreview(dialog);
            chosen = dialog->choice();
            pressOk(dialog, true);
        });
        frmList->findChild<QAction *>("KeepOneOfEach1")->trigger();
        QVERIFY(answer.answered());
        QCOMPARE(previews, QStringList({messages::keepPreview(2, 300), messages::keepPreview(2, 400),
                                        messages::keepPreview(2, 400)}));
        const gravlin::KeepChoice expected{{K::OutsideReference, K::NotCopyName}, {bytes(ref)}};
        QCOMPARE(chosen == expected, true);
        QCOMPARE(marks(), QStringList({" >>", "", "", " >>"}));
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(400));

        frmList->close();
        QCOMPARE(gravlin::readListSettings(m_settings).keepChoice == expected, true);

        // The next run: the dialog opens on the remembered choice, and OK
        // marks by it.
        gravlin::destroyStandingForms();
        showList();
        fillGroups();
        QStringList shown;
        QStringList folders;
        auto again = answerKeepChoice(true, [&](TfrmKeepChoice *dialog) {
            auto *criteria = dialog->findChild<QListWidget *>("Criteria");
            for (int row = 0; row < 3; ++row)
                shown << criteria->item(row)->text() + (criteria->item(row)->checkState() == Qt::Checked ? "+" : "-");
            auto *list = dialog->findChild<QListWidget *>("ReferenceFolders");
            for (int row = 0; row < list->count(); ++row)
                folders << list->item(row)->text();
        });
        frmList->findChild<QAction *>("KeepOneOfEach1")->trigger();
        QVERIFY(again.answered());
        QCOMPARE(marks(), QStringList({" >>", "", "", " >>"}));
        QCOMPARE(shown, QStringList({messages::keepCriterionText(K::OutsideReference) + "+",
                                     messages::keepCriterionText(K::NotCopyName) + "+",
                                     messages::keepCriterionText(K::OldestModified) + "-"}));
        QCOMPARE(folders, QStringList({ref}));
    }

    // A reference folder chosen through a symbolic link holds the files the
    // list shows under the folder's own name, in the live line and on OK.
    void aReferenceFolderGivenThroughALinkHoldsItsFiles()
    {
        fillGroups();
        QString preview;
        auto answer = answerKeepChoice(true, [&](TfrmKeepChoice *dialog) {
            auto *criteria = dialog->findChild<QListWidget *>("Criteria");
            criterionItem(criteria, K::InsideReference)->setCheckState(Qt::Checked);
            dialog->addReferenceFolder(at("ref-link"));
            preview = settledPreview(dialog);
        });
        frmList->findChild<QAction *>("KeepOneOfEach1")->trigger();
        QVERIFY(answer.answered());
        // Group 2 keeps ref/b.dat; group 1 has no file inside: its first stays.
        QCOMPARE(marks(), QStringList({"", " >>", " >>", ""}));
        QCOMPARE(preview, messages::keepPreview(2, 300));
    }

    // Cancel leaves the marks and the remembered choice as they were.
    void cancelChangesNothing()
    {
        fillGroups();
        frmList->session().list().Select(2);
        frmList->CountSelectFiles();
        auto answer = whenModalShows([&](QWidget *modal) {
            auto *criteria = modal->findChild<QListWidget *>("Criteria");
            criterionItem(criteria, K::NotCopyName)->setCheckState(Qt::Checked);
            pressOk(modal, false);
        });
        frmList->findChild<QAction *>("KeepOneOfEach1")->trigger();
        QVERIFY(answer.answered());
        QCOMPARE(marks(), QStringList({"", "", " >>", ""}));
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(300));
        // Asked again, it shows no criterion checked, and OK keeps the
        // first of each group.
        bool noneChecked = false;
        auto first = answerKeepChoice(true, [&](TfrmKeepChoice *dialog) {
            noneChecked = dialog->choice() == gravlin::KeepChoice{};
        });
        frmList->findChild<QAction *>("KeepOneOfEach1")->trigger();
        QVERIFY(first.answered());
        QVERIFY(noneChecked);
        QCOMPARE(marks(), QStringList({"", " >>", "", " >>"}));
        frmList->close();
        QCOMPARE(gravlin::readListSettings(m_settings).keepChoice == gravlin::KeepChoice{}, true);
    }

    // The status line counts by inode, whenever the marks change: a file
    // frees its bytes only with its last name.
    void theStatusLineCountsByInode()
    {
        showLinkedFiles();
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(0));
        const auto clickMark = [](int row) {
            auto *grid = frmList->ResultList();
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, 0)).center());
        };
        clickMark(0);
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(0));
        clickMark(1);
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(50));
        clickMark(2); // a second name outside the list
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(50));
        frmList->findChild<QAction *>("SetSelect")->trigger();
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(350));
        frmList->findChild<QAction *>("ResetSelect")->trigger();
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(0));
    }

    // A delete from an archive frees what the entry takes in it: its packed
    // size, not the size it unpacks to.
    void theStatusLineCountsAnArchiveEntryAtItsPackedSize()
    {
        QVERIFY(useBuiltArchiver());
        const QString archive = at("packed/s1.lzh");
        QDir().mkpath(at("packed"));
        QVERIFY(QFile::copy(GRAVLIN_SAMPLES_DIR "/s1_level0_lh5.lzh", archive));
        TFile &list = frmList->session().list();
        list.Clear();
        const uint32_t date = gravlin::packDosDateTime({2002, 2, 2, 14, 30, 0});
        list.AddFile("letter.txt", bytes(archive), 6000, date); // packed 1191
        list.AddFile("data.csv", bytes(archive), 3155, date);   // packed 1192
        list.AddFile("b_2.dat", bytes(m_dir.path()) + "/", 300, date);
        frmList->SetDataTofrmList();
        const auto clickMark = [](int row) {
            auto *grid = frmList->ResultList();
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, 0)).center());
        };
        clickMark(0);
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(1191));
        clickMark(1);
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(1191 + 1192));
        clickMark(2);
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(1191 + 1192 + 300));
        withoutArchiver();
    }

    // The count looks at every marked file on disk: it runs beside the
    // windows' thread, the line says so until it has come, and of marks
    // changed in quick succession only the newest are counted and shown.
    void theStatusLineIsCountedAsideForTheNewestMarks()
    {
        showLinkedFiles();
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(0));
        QAction *all = frmList->findChild<QAction *>("SetSelect");
        QAction *none = frmList->findChild<QAction *>("ResetSelect");
        all->trigger();
        // The change has been handled; the count is on its way.
        QCOMPARE(listLabel("lblFreedSpace"), messages::freedByDeletePending());
        for (int i = 0; i < 3; ++i) {
            none->trigger();
            all->trigger();
        }
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(350));
        drainEvents();
        QCOMPARE(listLabel("lblFreedSpace"), messages::freedByDelete(350));
        all->trigger();
        none->trigger();
        QCOMPARE(freedSpaceLine(), messages::freedByDelete(0));
    }
};

QTEST_MAIN(KeepChoiceTest)
#include "tst_keep_choice.moc"

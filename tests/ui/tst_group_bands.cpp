// The result list of a search with a content rule, on real widgets: the
// rows of each group together, a background band from group to group that
// follows the rows through a sort, and the number of groups on the status
// line; a search without a content rule looks as it always did.

#include <QtTest>

#include <QAction>
#include <QBrush>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRadioButton>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

#include "app/TfrmMain.h"
#include "app/standing_forms.h"
#include "results/TfrmList.h"
#include "results/TfrmSortCondition.h"
#include "results/file_list_model.h"
#include "selection/TfrmCondition.h"
#include "ui_TfrmMain.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

void check(TfrmCondition *dialog, const char *name, bool on = true)
{
    auto *box = dialog->findChild<QCheckBox *>(name);
    QVERIFY2(box, name);
    if (box->isChecked() != on)
        box->click();
}

// Answers the condition dialog: the setup sets its controls, then OK.
void answerCondition(const std::function<void(TfrmCondition *)> &setup)
{
    whenModalShows([](QWidget *modal) { return modal == frmCondition; },
                   [setup](QWidget *) {
                       setup(frmCondition);
                       QMetaObject::invokeMethod(frmCondition, "accept");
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

// Sorts the list by the sort dialog's choices, given by their names.
void sortBy(const char *item, const char *order)
{
    whenModalShows([=](QWidget *modal) {
        auto *dialog = qobject_cast<TfrmSortCondition *>(modal);
        QVERIFY(dialog);
        dialog->findChild<QRadioButton *>(item)->click();
        dialog->findChild<QRadioButton *>(order)->click();
        dialog->accept();
    });
    frmList->findChild<QAction *>("Sort1")->trigger();
}

// Each row as "name|group|band": the row's background as band "0" or "1",
// "-" for none. Every cell of a row must show the same background.
QStringList rowsWithBands()
{
    const QAbstractItemModel *model = frmList->model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QVariant background = model->data(model->index(row, 0), Qt::BackgroundRole);
        for (int column = 1; column < model->columnCount(); ++column)
            if (model->data(model->index(row, column), Qt::BackgroundRole) != background)
                rows << QStringLiteral("cells differ");
        QString band = QStringLiteral("-");
        if (background.isValid()) {
            const QBrush brush = background.value<QBrush>();
            band = brush == gravlin::FileListModel::bandBrush(0)   ? QStringLiteral("0")
                : brush == gravlin::FileListModel::bandBrush(1) ? QStringLiteral("1")
                                                                : QStringLiteral("other");
        }
        rows << model->data(model->index(row, gravlin::FileListModel::NameColumn)).toString() + "|"
                + (model->columnCount() > gravlin::FileListModel::ContentColumn
                       ? model->data(model->index(row, gravlin::FileListModel::ContentColumn)).toString()
                       : QStringLiteral("none"))
                + "|" + band;
    }
    return rows;
}

// What the status line says of the groups, or "hidden".
QString groupLine()
{
    auto *label = frmList->findChild<QLabel *>("lblGroupCount");
    if (!label)
        return QStringLiteral("no label");
    return label->isHidden() ? QStringLiteral("hidden") : label->text();
}

} // namespace

class GroupBandsTest : public QObject {
    Q_OBJECT

private:
    // Two pairs of identical files whose names interleave, each file in a
    // folder of its own, and a lone file.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        write(m_dir.filePath("p1/a.txt"), "the first content, twice");
        write(m_dir.filePath("p2/b.dat"), "another, also twice");
        write(m_dir.filePath("p3/c.txt"), "the first content, twice");
        write(m_dir.filePath("p4/d.dat"), "another, also twice");
        write(m_dir.filePath("p5/lone.txt"), "lonely");
    }

    void init()
    {
        withoutArchiver();
        useTemporarySettings();
        gravlin::createStandingForms();
        frmMain->setSearchFolders({bytes(m_dir.path())});
        if (!frmMain->ui()->chkUnder->isChecked())
            frmMain->ui()->chkUnder->click();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
    }

    void cleanup()
    {
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
    }

    void theGroupsStandTogetherInBandsThatFollowASort()
    {
        QStringList found, byPath, byPathDown;
        QString groups;
        answerCondition([](TfrmCondition *d) {
            check(d, "chkSameName", false);
            check(d, "chkSameContent");
            // The lone file comes in by its name, in no group.
            check(d, "chkFile");
            d->findChild<QLineEdit *>("WantFile")->setText("lone.txt");
        });
        whenResultListShows([&] {
            found = rowsWithBands();
            groups = groupLine();
            sortBy("rbPath", "rbAscending");
            byPath = rowsWithBands();
            sortBy("rbPath", "rbDescending");
            byPathDown = rowsWithBands();
        });
        QTest::mouseClick(frmMain->ui()->btOK, Qt::LeftButton);

        // The file of no group first, then each group by name, the groups
        // by their first name; a band for each group, none for the rest.
        QCOMPARE(found, QStringList({"lone.txt||-", "a.txt|1|0", "c.txt|1|0", "b.dat|2|1", "d.dat|2|1"}));
        QCOMPARE(groups, QString("グループ数：2"));
        // The two bands and the plain rows can be told apart.
        const QColor base = QGuiApplication::palette().color(QPalette::Base);
        const QColor first = gravlin::FileListModel::bandBrush(0).color();
        const QColor second = gravlin::FileListModel::bandBrush(1).color();
        const auto apart = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        QVERIFY2(apart(first, base) >= 30, qPrintable(first.name() + " on " + base.name()));
        QVERIFY2(apart(first, second) >= 30, qPrintable(first.name() + " beside " + second.name()));
        // Sorted by folder the groups alternate row by row, and so do the
        // bands; two rows of one group side by side share one.
        QCOMPARE(byPath, QStringList({"a.txt|1|0", "b.dat|2|1", "c.txt|1|0", "d.dat|2|1", "lone.txt||-"}));
        QCOMPARE(byPathDown,
                 QStringList({"lone.txt||-", "d.dat|2|0", "c.txt|1|1", "b.dat|2|0", "a.txt|1|1"}));
    }

    void aListWithoutContentGroupsHasNoBandsNorGroupCount()
    {
        QStringList found;
        QString groups;
        answerCondition([](TfrmCondition *d) {
            check(d, "chkSameName", false);
            check(d, "chkSameSize");
        });
        whenResultListShows([&] {
            found = rowsWithBands();
            groups = groupLine();
        });
        QTest::mouseClick(frmMain->ui()->btOK, Qt::LeftButton);
        // By name, as always; the identical pairs are of one size each.
        QCOMPARE(found, QStringList({"a.txt|none|-", "b.dat|none|-", "c.txt|none|-", "d.dat|none|-"}));
        QCOMPARE(groups, QString("hidden"));
    }
};

QTEST_MAIN(GroupBandsTest)
#include "tst_group_bands.moc"

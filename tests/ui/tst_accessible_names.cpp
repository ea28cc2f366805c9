// What screen readers hear: a control that shows text is announced by that
// text, an input by the label beside it or a short name of what it holds,
// never by its object name.

#include <memory>

#include <QtTest>

#include <QAbstractButton>
#include <QAccessible>
#include <QAbstractSpinBox>
#include <QAccessibleInterface>
#include <QCalendarWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>

#include "app/TAboutBox.h"
#include "app/TfrmMain.h"
#include "app/standing_forms.h"
#include "results/TfrmKeepChoice.h"
#include "results/TfrmList.h"
#include "results/TfrmSortCondition.h"
#include "search/TfrmSearch.h"
#include "selection/TfInpDlg.h"
#include "selection/TfSetDate.h"
#include "selection/TfrmCondition.h"
#include "ui_TfrmMain.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

QString accessible(QWidget *widget, QAccessible::Text which)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(which) : QString();
}

QString nameOf(QWidget *widget)
{
    return accessible(widget, QAccessible::Name);
}

// A field, list, tree or calendar of the user's; the field inside a combo
// box or a spin box is part of it.
bool isInput(QWidget *widget)
{
    QWidget *parent = widget->parentWidget();
    if (qobject_cast<QLineEdit *>(widget) && (qobject_cast<QComboBox *>(parent) || qobject_cast<QAbstractSpinBox *>(parent)))
        return false;
    return qobject_cast<QLineEdit *>(widget) || qobject_cast<QAbstractSpinBox *>(widget) || qobject_cast<QComboBox *>(widget)
        || qobject_cast<QAbstractItemView *>(widget) || qobject_cast<QCalendarWidget *>(widget);
}

// Every control of a window, checked by the rule. Returns the problems.
QStringList problemsIn(QWidget *window)
{
    QStringList problems;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        const QString object = widget->objectName();
        if (object.isEmpty() || object.startsWith("qt_"))
            continue;
        const QString name = nameOf(widget);
        QString shown;
        if (auto *label = qobject_cast<QLabel *>(widget); label && label->pixmap().isNull())
            shown = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            shown = button->text();
        else if (auto *combo = qobject_cast<QComboBox *>(widget))
            shown = combo->currentText(); // on Linux Qt announces a combo box by its text
        if (isInput(widget)) {
            // Its label's text or a name of what it holds (a combo box is
            // announced by its text on Linux, its name still read elsewhere).
            if (name.isEmpty() || name == object || widget->accessibleName() == object)
                problems << object + " is announced as \"" + name + "\"";
        } else if (!shown.isEmpty()) {
            // The text that is shown, never the object name in its place.
            if (name == object && shown != object)
                problems << object + " is announced by its object name, not by \"" + shown + "\"";
        }
    }
    return problems;
}

} // namespace

class AccessibleNamesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        withoutArchiver();
        useTemporarySettings();
        gravlin::createStandingForms();
    }

    void cleanupTestCase()
    {
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
    }

    void theCurrentFolderIsAnnouncedByThePathItShows()
    {
        QTemporaryDir dir;
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        frmMain->selectFolderInTree(dir.path());
        QLabel *mainFolder = frmMain->ui()->CurrentSelect;
        QTRY_COMPARE(mainFolder->text(), dir.path());
        QCOMPARE(nameOf(mainFolder), dir.path());
        QCOMPARE(accessible(mainFolder, QAccessible::Description), QString("CurrentSelect"));
        QCOMPARE(problemsIn(frmMain), QStringList());
        frmMain->hide();

        frmCondition->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmCondition));
        frmCondition->selectFolderInTree(dir.path());
        auto *dialogFolder = frmCondition->findChild<QLabel *>("CurrentSelect");
        QTRY_COMPARE(dialogFolder->text(), dir.path());
        QCOMPARE(nameOf(dialogFolder), dir.path());
        QVERIFY2(problemsIn(frmCondition).isEmpty(), qPrintable(problemsIn(frmCondition).join('\n')));
        frmCondition->hide();
    }

    void theCountsAndTheClockAreAnnouncedByWhatTheySay()
    {
        frmList->session().list().AddFile("a.txt", "/data/", 1500, 0);
        frmList->session().list().AddFile("b.txt", "/data/", 2500, 0);
        const double total = frmList->SetDataTofrmList();
        frmList->showFoundTotals(frmList->session().list().Count(), total);
        frmList->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmList));
        const QList<std::pair<const char *, QString>> labels = {
            {"lblFindNum", "2"}, {"lblFindSize", "4,000 bytes"}, {"lblSelectNum", "0"}, {"lblSelectSize", "0 byte"}};
        for (const auto &[object, text] : labels) {
            auto *label = frmList->findChild<QLabel *>(object);
            QCOMPARE(label->text(), text);
            QCOMPARE(nameOf(label), text);
            QCOMPARE(accessible(label, QAccessible::Description), QString(object));
        }
        auto *clock = frmList->findChild<QLabel *>("PrtNow");
        QVERIFY(clock->text().startsWith("Today = "));
        QCOMPARE(nameOf(clock), clock->text());
        QCOMPARE(problemsIn(frmList), QStringList());
        frmList->hide();
    }

    void theProgressWindowIsAnnouncedByItsMessages()
    {
        frmSearch->ShowMode = gravlin::ProgressMode::Searching;
        frmSearch->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmSearch));
        frmSearch->setFoundCount(11);
        QCOMPARE(nameOf(frmSearch->Mess()), QString("検索中です"));
        QCOMPARE(nameOf(frmSearch->foundLabel()), frmSearch->foundLabel()->text());
        QVERIFY(frmSearch->foundLabel()->text().endsWith("11"));
        // The picture has no text: its name stands for it.
        QCOMPARE(nameOf(frmSearch->Image1()), QString("Image1"));
        QCOMPARE(problemsIn(frmSearch), QStringList());
        frmSearch->hide();
    }

    void theOtherWindowsFollowTheSameRule()
    {
        TAboutBox about;
        QCOMPARE(problemsIn(&about), QStringList());
        TfSetDate date;
        QCOMPARE(problemsIn(&date), QStringList());
    }

    // WantFile, WantSize, SpinEdit1, ResultList, SelectList, ... were
    // announced by their object names.
    void everyInputIsAnnouncedByItsLabelOrWhatItHolds()
    {
        TFile groups;
        groups.HasContentGroups = true;
        const std::unique_ptr<QWidget> windows[] = {
            std::make_unique<TfrmSortCondition>(), std::make_unique<TfrmKeepChoice>(groups, gravlin::KeepChoice{}),
            std::make_unique<TfInpDlg>(), std::make_unique<TfSetDate>()};
        QList<QWidget *> all = {frmMain, frmCondition, frmList};
        for (const auto &window : windows)
            all << window.get();
        for (QWidget *window : all) {
            int inputs = 0;
            for (QWidget *widget : window->findChildren<QWidget *>())
                inputs += isInput(widget) && !widget->objectName().startsWith("qt_") ? 1 : 0;
            QVERIFY2(inputs > 0 || qobject_cast<TfrmSortCondition *>(window), qPrintable(window->objectName()));
            const QStringList problems = problemsIn(window);
            QVERIFY2(problems.isEmpty(), qPrintable(window->objectName() + ": " + problems.join('\n')));
        }
        // By the label beside it, where there is one.
        QCOMPARE(nameOf(frmMain->findChild<QWidget *>("SelectList")), QString("検索するフォルダ"));
        QCOMPARE(nameOf(frmCondition->findChild<QWidget *>("SelectList")), QString("指定フォルダ"));
    }
};

QTEST_MAIN(AccessibleNamesTest)
#include "tst_accessible_names.moc"

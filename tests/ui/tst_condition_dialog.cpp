/*
 * Drives the search condition dialog with mouse clicks and key strokes, as a user would, and
 * checks what its controls show and what Condition it hands out. The small helpers find controls
 * by object name in the global frmCondition, so they work only between init(), which builds and
 * shows the forms for each test, and cleanup(), which destroys them. Some tests use the dialog as
 * init() showed it; those about repeated use hide it first and run it through exec(). Handlers for
 * modal windows have to be registered before the exec() or click that opens the window, because
 * that call returns only once the window is closed.
 */
#include <QtTest>

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeView>

#include "app/standing_forms.h"
#include "common/display_format.h"
#include "common/help_window.h"
#include "selection/TfSetDate.h"
#include "results/TfrmList.h"
#include "results/settings_file.h"
#include "selection/TfrmCondition.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

// Searches the dialog and everything nested in it for an object of this name and this type. A
// wrong name or a wrong type both end the program through qFatal, which is why callers use the
// result without checking it for null.
template <typename T>
T *control(const char *name)
{
    T *widget = frmCondition->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no control %s", name);
    return widget;
}

QCheckBox *box(const char *name)
{
    return control<QCheckBox>(name);
}

QLineEdit *field(const char *name)
{
    return control<QLineEdit>(name);
}

QComboBox *combo(const char *name)
{
    return control<QComboBox>(name);
}

QPushButton *push(const char *name)
{
    return control<QPushButton>(name);
}

QRadioButton *radio(const char *name)
{
    return control<QRadioButton>(name);
}

QListWidget *folderList()
{
    return control<QListWidget>("SelectList");
}

// Reads the dialog's own verdict on the conditions: the tests never work out for themselves
// whether OK should be allowed, they look at the button.
bool okEnabled()
{
    return push("bitOK")->isEnabled();
}

void click(QAbstractButton *button)
{
    // Aims 8 pixels from the left edge at half height instead of at the centre. Check boxes and
    // radio buttons react only on their mark and caption, and in a wide box with a short caption
    // the centre can lie outside both.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// Types into a field as the user would, one key after the other.
void type(QWidget *widget, const QString &text)
{
    widget->setFocus();
    QTest::keyClicks(widget, text);
}

// Types over the comparator that is shown. Everything is selected once, before the first key, so
// that key replaces the old text and later keys add to it: with "=" shown, the keys ">=" give ">"
// and then ">=".
void replaceComparator(QComboBox *comparator, const QString &keys)
{
    comparator->lineEdit()->setFocus();
    comparator->lineEdit()->selectAll();
    QTest::keyClicks(comparator->lineEdit(), keys);
}

// Returns the entries in the order of the rows, so a comparison with an expected list checks the
// order as well as the contents.
QStringList listTexts()
{
    QStringList texts;
    for (int row = 0; row < folderList()->count(); ++row)
        texts << folderList()->item(row)->text();
    return texts;
}

// Chooses the folder in the tree and takes it over with the right arrow. The path is given without
// a trailing slash, as the label shows it; the list entry gets the slash. A folder radio button
// other than rbNone has to be chosen before, since the arrow is disabled otherwise. A failing
// QCOMPARE here leaves only this helper: the test is marked as failed but its next lines still
// run.
void addFolder(const QString &path)
{
    frmCondition->selectFolderInTree(path);
    QCOMPARE(control<QLabel>("CurrentSelect")->text(), path);
    click(push("Button1"));
}

// Formats a day with the program's own format and the default locale, so the expectation follows
// the same settings as the date field.
QString shortDate(const QDate &day)
{
    return QLocale().toString(day, gravlin::shortDateFormat());
}

} // namespace

// No test sees ticks, texts or folders of another one, because init() and cleanup() run around
// each of them. For a test with a _data partner they run around every row, so each row also starts
// from an untouched dialog.
class ConditionDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set once, before init() builds any form. QLocale() in shortDate() picks up this default,
        // and the literal dates in the tests, such as "1999/12/31", are written for it.
        QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
        withoutArchiver();
    }

    void init()
    {
        // The settings are switched before the forms are created because the forms take over
        // stored choices, such as the similarity. A value left from elsewhere would upset the
        // tests that expect the initial state.
        useTemporarySettings();
        gravlin::createStandingForms();
        frmCondition->show();
        // Keyboard focus and shortcuts such as F1 and Escape depend on the active window, so no
        // test starts before the dialog is active.
        QVERIFY(waitUntilActive(frmCondition));
    }

    // Runs after a failed test too, when a handler may still be waiting for a window that never
    // opened. Such handlers use frmCondition, so they are cancelled before the forms are
    // destroyed.
    void cleanup()
    {
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
    }

    // Checks captions, tool tips and the state of a dialog nobody has touched yet. It must not
    // click anything, as every check relies on the initial state.
    void looksAsDesigned()
    {
        QCOMPARE(frmCondition->windowTitle(), QString("検索条件の指定"));
        // Equal minimum and maximum sizes mean the user cannot resize the dialog; the checks of
        // the captions' room further down count on that.
        QCOMPARE(frmCondition->minimumSize(), frmCondition->maximumSize());
        QVERIFY(!(frmCondition->windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(control<QLabel>("Label1")->text(), QString("検索条件を指定して下さい"));
        QCOMPARE(control<QGroupBox>("GroupBox2")->title(), QString("検索条件"));
        QCOMPARE(control<QGroupBox>("GroupBox1")->title(), QString("ファイル自動選択の指定"));
        QCOMPARE(control<QGroupBox>("GroupBox3")->title(), QString("フォルダ指定"));
        QCOMPARE(control<QLabel>("Label2")->text(), QString("指定フォルダ"));

        const QList<std::pair<const char *, QString>> boxes = {
            {"chkSameName", "同一ファイル名"}, {"chkAndSize", "＆同一サイズ"}, {"chkAndDate", "＆同一日"},
            {"chkSameSize", "同一サイズ"},     {"chkSameDate", "同一日"},       {"chkFile", "指定ファイル名"},
            {"chkNot", "not"},                 {"chkSize", "指定サイズ"},     {"chkDate", "指定日"}};
        for (const auto &[name, caption] : boxes) {
            QCOMPARE(box(name)->text(), caption);
            QVERIFY2(!box(name)->isChecked(), name);
        }
        QCOMPARE(radio("rbNone")->text(), QString("自動選択しない"));
        QCOMPARE(radio("rbSelect")->text(), QString("指定フォルダ内を選択"));
        QCOMPARE(radio("rbOtherSelect")->text(), QString("指定フォルダ以外を選択"));
        QVERIFY(radio("rbNone")->isChecked());
        QCOMPARE(push("btnDate")->text(), QString("…"));
        QCOMPARE(push("Button1")->text(), QString("→"));
        QCOMPARE(push("Button1")->toolTip(), QString("選択"));
        QCOMPARE(push("Button2")->text(), QString("←"));
        QCOMPARE(push("Button2")->toolTip(), QString("非選択"));
        QVERIFY(push("bitOK")->isDefault());

        // The order of the items matters as well as their texts: comparatorChosenFromTheList()
        // picks "<=" by its index 4.
        for (const char *name : {"condSize", "condDate"}) {
            QStringList items;
            for (int i = 0; i < combo(name)->count(); ++i)
                items << combo(name)->itemText(i);
            QCOMPARE(items, QStringList({"=", ">", ">=", "<", "<="}));
            QCOMPARE(combo(name)->currentText(), QString("="));
            QVERIFY(combo(name)->isEditable());
        }
        // Read-only, so the day can come only from the date dialog and never has to be parsed from
        // free typing.
        QVERIFY(field("WantDate")->isReadOnly());

        // Only the unconditional boxes and the radio buttons start enabled.
        for (const char *name : {"chkAndSize", "chkAndDate", "chkNot"})
            QVERIFY2(!box(name)->isEnabled(), name);
        for (const char *name : {"WantFile", "WantSize", "WantDate"})
            QVERIFY2(!field(name)->isEnabled(), name);
        QVERIFY(!combo("condSize")->isEnabled());
        QVERIFY(!combo("condDate")->isEnabled());
        QVERIFY(!push("btnDate")->isEnabled());
        QVERIFY(!okEnabled());
        QVERIFY(!control<QTreeView>("FolderTreeViewEx1")->isEnabled());
        QVERIFY(!folderList()->isEnabled());

        // The fixed size leaves every caption its whole room.
        for (QAbstractButton *button : frmCondition->findChildren<QAbstractButton *>()) {
            // A push button's size hint includes generous style margins, so only the width of its
            // text plus 6 pixels is asked. "&" is removed because it marks the shortcut letter and
            // is not drawn; the full-width "＆" of the check boxes is an ordinary character. Check
            // boxes and radio buttons need their whole hint, which includes the mark.
            const int needed = qobject_cast<QPushButton *>(button)
                                   ? button->fontMetrics().horizontalAdvance(button->text().remove('&')) + 6
                                   : button->sizeHint().width();
            QVERIFY2(button->width() >= needed, qPrintable(button->objectName()));
        }
        for (QGroupBox *group : frmCondition->findChildren<QGroupBox *>())
            QVERIFY2(group->width() >= group->fontMetrics().horizontalAdvance(group->title()) + 10,
                     qPrintable(group->objectName()));
        for (const char *name : {"Label1", "Label2"})
            QVERIFY2(control<QLabel>(name)->width() >= control<QLabel>(name)->sizeHint().width(), name);
    }

    // Two runs of exec() on the same dialog object: the first fills in everything and accepts, the
    // second looks at what was reset and what was kept, then cancels.
    void secondShowingResetsTheConditionAndKeepsTheFolderChoice()
    {
        QTemporaryDir dir;
        // As the program uses it: hidden between uses, shown by exec().
        frmCondition->hide();
        // Registered before exec(), which blocks until the dialog closes. The handler runs inside
        // that call and has to end by closing the dialog, here with OK.
        whenModalShows([&](QWidget *modal) {
            QVERIFY(modal == frmCondition);
            for (const char *name : {"chkSameName", "chkSameSize", "chkSameDate", "chkFile", "chkSize", "chkDate"})
                click(box(name));
            // Possible only now: chkAndSize is enabled by chkSameName and chkNot by chkFile, both
            // ticked in the loop above. A click on a disabled box would change nothing.
            click(box("chkAndSize"));
            click(box("chkNot"));
            type(field("WantFile"), "*.txt");
            type(field("WantSize"), "100");
            replaceComparator(combo("condSize"), ">");
            replaceComparator(combo("condDate"), "<=");
            // The answer is set up first because the click on btnDate does not return while the
            // date dialog is open.
            answerDateDialog(QDate(2001, 2, 3), true);
            click(push("btnDate"));
            QTRY_COMPARE(field("WantDate")->text(), shortDate(QDate(2001, 2, 3)));
            // Choosing this radio button enables the tree and the arrow that addFolder() needs.
            click(radio("rbSelect"));
            addFolder(dir.path());
            QVERIFY(okEnabled());
            click(push("bitOK"));
        });
        QCOMPARE(frmCondition->exec(), int(QDialog::Accepted));

        whenModalShows([&](QWidget *) {
            for (const char *name :
                 {"chkSameName", "chkSameSize", "chkSameDate", "chkFile", "chkSize", "chkDate", "chkNot"})
                QVERIFY2(!box(name)->isChecked(), name);
            for (const char *name : {"WantFile", "WantSize", "WantDate"}) {
                QVERIFY2(field(name)->text().isEmpty(), name);
                QVERIFY2(!field(name)->isEnabled(), name);
            }
            QCOMPARE(combo("condSize")->currentText(), QString("="));
            QCOMPARE(combo("condDate")->currentText(), QString("="));
            QVERIFY(!combo("condSize")->isEnabled());
            QVERIFY(!push("btnDate")->isEnabled());
            QVERIFY(!box("chkNot")->isEnabled());
            QVERIFY(!okEnabled());

            // Kept: the refinements of the same-name rule (disabled while
            // their rule is off), the radio choice and the folders.
            QVERIFY(box("chkAndSize")->isChecked());
            QVERIFY(!box("chkAndSize")->isEnabled());
            QVERIFY(!box("chkAndDate")->isChecked());
            QVERIFY(radio("rbSelect")->isChecked());
            QCOMPARE(listTexts(), QStringList({dir.path() + "/"}));
            QVERIFY(folderList()->isEnabled());
            // The label still shows the folder last chosen in the tree, without the slash that its
            // list entry carries.
            QCOMPARE(control<QLabel>("CurrentSelect")->text(), dir.path());

            // Turning the same-name rule on again brings back chkAndSize with its tick from the
            // first showing: its state was kept while it was disabled, not set anew.
            click(box("chkSameName"));
            QVERIFY(box("chkAndSize")->isEnabled());
            QVERIFY(box("chkAndSize")->isChecked());
            // Escape ends the dialog as cancelled, so exec() returns Rejected although a valid
            // condition is ticked.
            QTest::keyClick(frmCondition, Qt::Key_Escape);
        });
        QCOMPARE(frmCondition->exec(), int(QDialog::Rejected));
    }

    // Each row gives the buttons to click, the texts to type and whether OK must then be enabled.
    // A name clicked twice stands for ticking and unticking it.
    void okFollowsTheConditions_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("nothing") << QStringList() << "" << "" << false;
        QTest::newRow("同一ファイル名") << QStringList{"chkSameName"} << "" << "" << true;
        QTest::newRow("同一サイズ") << QStringList{"chkSameSize"} << "" << "" << true;
        QTest::newRow("同一日") << QStringList{"chkSameDate"} << "" << "" << true;
        QTest::newRow("同一ファイル名 off again") << QStringList{"chkSameName", "chkSameName"} << "" << "" << false;
        QTest::newRow("指定ファイル名 without a name") << QStringList{"chkFile"} << "" << "" << false;
        QTest::newRow("指定ファイル名 with a name") << QStringList{"chkFile"} << "a*" << "" << true;
        QTest::newRow("not alone") << QStringList{"chkFile", "chkNot"} << "" << "" << false;
        QTest::newRow("指定サイズ without a size") << QStringList{"chkSize"} << "" << "" << false;
        QTest::newRow("指定サイズ with a size") << QStringList{"chkSize"} << "" << "0" << true;
        // The "@" puts the typing between the two clicks: chkSize goes on, "10" is typed, chkSize
        // goes off. Typed after the last click, the text would meet a disabled field.
        QTest::newRow("指定サイズ unchecked, size kept")
            << QStringList{"chkSize", "@", "chkSize"} << "" << "10" << false;
        QTest::newRow("指定日 without a day") << QStringList{"chkDate"} << "" << "" << false;
        // The automatic selection only says which found files to mark; it is no search condition,
        // so it does not enable OK.
        QTest::newRow("folder choice alone") << QStringList{"rbSelect"} << "" << "" << false;
    }

    void okFollowsTheConditions()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QString, name);
        QFETCH(QString, size);
        QFETCH(bool, enabled);

        // "@" marks the point where the texts are typed.
        if (!clicks.contains("@"))
            clicks << "@";
        // Walks the row from left to right. Without an "@" of its own the row had one added at the
        // end, so the texts are typed after all the clicks, once the boxes have enabled their
        // fields.
        for (const QString &name_ : clicks) {
            if (name_ == "@") {
                if (!name.isEmpty())
                    type(field("WantFile"), name);
                if (!size.isEmpty())
                    type(field("WantSize"), size);
                continue;
            }
            // Looked up as QAbstractButton because the rows name both check boxes and radio
            // buttons.
            auto *button = frmCondition->findChild<QAbstractButton *>(name_);
            QVERIFY(button);
            click(button);
        }
        QCOMPARE(okEnabled(), enabled);
        // Only the row that unticks chkSize again comes here: the size must survive in the
        // disabled field while OK is off.
        if (clicks.count("chkSize") == 2) {
            QCOMPARE(field("WantSize")->text(), size);
            QVERIFY(!field("WantSize")->isEnabled());
        }
    }

    void dependentControlsFollowTheirBoxes()
    {
        click(box("chkFile"));
        QVERIFY(field("WantFile")->isEnabled());
        QVERIFY(box("chkNot")->isEnabled());
        // Ticked before its parent box is switched off, so the checks below can tell "disabled
        // with its tick kept" from "disabled and cleared".
        click(box("chkNot"));
        click(box("chkFile"));
        QVERIFY(!field("WantFile")->isEnabled());
        QVERIFY(!box("chkNot")->isEnabled());
        QVERIFY(box("chkNot")->isChecked());

        click(box("chkSize"));
        QVERIFY(combo("condSize")->isEnabled());
        QVERIFY(field("WantSize")->isEnabled());
        click(box("chkDate"));
        QVERIFY(combo("condDate")->isEnabled());
        QVERIFY(field("WantDate")->isEnabled());
        QVERIFY(push("btnDate")->isEnabled());
        click(box("chkSameName"));
        QVERIFY(box("chkAndSize")->isEnabled());
        QVERIFY(box("chkAndDate")->isEnabled());
        // Only 同一ファイル名 has refinements.
        click(box("chkSameName"));
        // With the same-name rule off again, the two other rules are turned on to show that
        // neither enables the refinements.
        click(box("chkSameSize"));
        click(box("chkSameDate"));
        QVERIFY(!box("chkAndSize")->isEnabled());
        QVERIFY(!box("chkAndDate")->isEnabled());
    }

    // "類似画像" and its similarity: the box is cleared at each showing like
    // the others, the similarity is kept, and through the settings file
    // (written as the list window closes) into the next run.
    void similarPicturesWithTheirSimilarity()
    {
        QComboBox *similarity = combo("cbSimilarity");
        QCOMPARE(similarity->count(), 3);
        QCOMPARE(similarity->itemText(0), QString("厳しい"));
        QCOMPARE(similarity->itemText(1), QString("標準"));
        QCOMPARE(similarity->itemText(2), QString("緩い"));
        QCOMPARE(similarity->currentIndex(), 1);
        QVERIFY(!similarity->isEnabled());
        QVERIFY(!okEnabled());
        click(box("chkSimilar"));
        QVERIFY(okEnabled());
        QVERIFY(similarity->isEnabled());
        similarity->setCurrentIndex(2);
        gravlin::Condition condition = frmCondition->condition();
        QVERIFY(condition.similarPictures);
        QCOMPARE(condition.similarity, gravlin::Similarity::Loose);

        // The reset belongs to the showing, so hiding and showing the dialog is enough to trigger
        // it; no exec() is needed.
        frmCondition->hide();
        frmCondition->show();
        QVERIFY(!box("chkSimilar")->isChecked());
        QVERIFY(!similarity->isEnabled());
        QCOMPARE(frmCondition->condition().similarity, gravlin::Similarity::Loose);

        // Closing the list window writes the settings, so it has to come before the forms are
        // destroyed. The file is read back directly first, which separates a failure to write from
        // a failure to load.
        frmList->close();
        QCOMPARE(gravlin::readListSettings(gravlin::settingsFilePath()).similarity, gravlin::Similarity::Loose);
        // Destroying and creating the forms stands for the next run of the program. From here on
        // the pointer "similarity" belongs to the old dialog, so the last check looks the combo
        // box up again.
        gravlin::destroyStandingForms();
        gravlin::createStandingForms();
        QCOMPARE(frmCondition->condition().similarity, gravlin::Similarity::Loose);
        QCOMPARE(combo("cbSimilarity")->currentText(), QString("緩い"));
    }

    void sizeFieldTakesOnlyWholeNumbers()
    {
        click(box("chkSize"));
        QLineEdit *size = field("WantSize");

        // 12a: empty at the letter.
        type(size, "12");
        QCOMPARE(size->text(), QString("12"));
        QVERIFY(okEnabled());
        // The letter is not merely refused: the whole field is emptied, the "12" before it
        // included, and OK goes off with it.
        type(size, "a");
        QCOMPARE(size->text(), QString());
        QVERIFY(!okEnabled());

        // The largest size stays; one more empties the field at the last digit.
        type(size, "214748364");
        QCOMPARE(size->text(), QString("214748364"));
        type(size, "7");
        QCOMPARE(size->text(), QString("2147483647"));
        size->clear();
        // The same nine digits again, this time followed by 8: 2147483648 is one more than a
        // signed 32-bit number holds, while the 2147483647 above just fits.
        type(size, "214748364");
        type(size, "8");
        QCOMPARE(size->text(), QString());

        // A sign or a blank typed first does not read as a number yet.
        for (const char *first : {"-", "+", " ", "$"}) {
            // Each character meets an empty field and leaves it empty, so the rounds do not
            // influence each other. The text is judged after every key, so "-5" cannot be typed
            // from the left, though it can be pasted whole.
            type(size, first);
            QCOMPARE(size->text(), QString());
        }
    }

    // Rows of pasted text, the text the field keeps, and the size read from it. Rejected text
    // leaves the field empty, never shortened.
    void pastedSizes_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("kept");
        // The size the condition then holds; none for an empty field.
        QTest::addColumn<QVariant>("bytes");
        // An invalid QVariant stands for "no size", which keeps an empty field apart from a size
        // of 0.
        const QVariant none;
        QTest::newRow("-5") << "-5" << "-5" << QVariant(qlonglong{-5});
        QTest::newRow("+5") << "+5" << "+5" << QVariant(qlonglong{5});
        QTest::newRow("leading blanks") << "  7" << "  7" << QVariant(qlonglong{7});
        // Blanks are accepted before the number but not after it.
        QTest::newRow("trailing blank") << "7 " << "" << none;
        QTest::newRow("lowest") << "-2147483648" << "-2147483648" << QVariant(qlonglong{-2147483648LL});
        QTest::newRow("below lowest") << "-2147483649" << "" << none;
        // "$" introduces hexadecimal digits in either letter case, and the field keeps the text as
        // pasted instead of rewriting it in decimal.
        QTest::newRow("hex") << "$7fffFFFF" << "$7fffFFFF" << QVariant(qlonglong{2147483647});
        // Eight hex digits are a 32-bit pattern, taken with its sign.
        QTest::newRow("hex all ones") << "$FFFFFFFF" << "$FFFFFFFF" << QVariant(qlonglong{-1});
        // Nine hexadecimal digits need more than 32 bits. The "0x" of the next row is refused for
        // another reason: only "$" is known as the prefix.
        QTest::newRow("hex of nine digits") << "$123456789" << "" << none;
        QTest::newRow("0x") << "0x10" << "" << none;
        QTest::newRow("decimal point") << "1.5" << "" << none;
    }

    void pastedSizes()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, kept);
        click(box("chkSize"));
        QLineEdit *size = field("WantSize");
        size->setFocus();
        QGuiApplication::clipboard()->setText(pasted);
        // Pasting puts in the whole text as one change, so the field judges only the finished text
        // and not every beginning of it, as it does with type().
        QTest::keySequence(size, QKeySequence::Paste);
        QCOMPARE(size->text(), kept);
        QCOMPARE(okEnabled(), !kept.isEmpty());
        QFETCH(QVariant, bytes);
        const std::optional<int64_t> read = frmCondition->condition().sizeBytes;
        // Turns the optional into a QVariant the same way the rows do: an empty optional becomes
        // an invalid QVariant and fits "none".
        QCOMPARE(read ? QVariant(qlonglong{*read}) : QVariant(), bytes);
    }

    // Text that is none of the five items falls back to "=". For "<>" the first key gives "<",
    // which is an item, but "<>" is not, so "=" is shown; for ">==" the text is fine up to ">="
    // and the third key resets it.
    void comparatorsKeepToTheirItems_data()
    {
        QTest::addColumn<QString>("comparator");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        for (const char *name : {"condSize", "condDate"}) {
            QTest::addRow("%s < then >", name) << name << "<>" << "=";
            QTest::addRow("%s > then =", name) << name << ">=" << ">=";
            QTest::addRow("%s <", name) << name << "<" << "<";
            QTest::addRow("%s <=", name) << name << "<=" << "<=";
            QTest::addRow("%s letter", name) << name << "x" << "=";
            QTest::addRow("%s >= then =", name) << name << ">==" << "=";
        }
    }

    void comparatorsKeepToTheirItems()
    {
        QFETCH(QString, comparator);
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        // The combo box is enabled only while its own condition is ticked.
        click(box(comparator == "condSize" ? "chkSize" : "chkDate"));
        QComboBox *items = combo(qPrintable(comparator));
        replaceComparator(items, keys);
        QCOMPARE(items->currentText(), shown);
        // An editable combo box can take typed text into its list; the comparator must stay at its
        // five items whatever was typed.
        QCOMPARE(items->count(), 5);
    }

    void comparatorChosenFromTheList()
    {
        click(box("chkSize"));
        combo("condSize")->setCurrentIndex(4);
        QCOMPARE(combo("condSize")->currentText(), QString("<="));
        QVERIFY(frmCondition->condition().sizeComparator == gravlin::Comparator::LessOrEqual);
    }

    void dateIsPickedNeverTyped()
    {
        click(box("chkDate"));
        QLineEdit *date = field("WantDate");
        // The keys reach a read-only field, so its text stays empty and OK stays off although
        // chkDate is ticked.
        type(date, "2001");
        QCOMPARE(date->text(), QString());
        QVERIFY(!okEnabled());

        // The calendar opens on today, even with another day in the field.
        QDate openedOn;
        answerDateDialog(QDate(1999, 12, 31), true, &openedOn);
        click(push("btnDate"));
        QTRY_COMPARE(date->text(), shortDate(QDate(1999, 12, 31)));
        QCOMPARE(date->text(), QString("1999/12/31"));
        QCOMPARE(openedOn, QDate::currentDate());
        QVERIFY(okEnabled());

        // The second opening is the telling one: the field now holds 1999/12/31, and the calendar
        // must still start on today.
        answerDateDialog(QDate(2002, 1, 1), true, &openedOn);
        click(push("btnDate"));
        QTRY_COMPARE(date->text(), QString("2002/01/01"));
        QCOMPARE(openedOn, QDate::currentDate());

        // Cancel leaves the field as it was.
        const ModalAnswer cancelled = answerDateDialog(QDate(2010, 5, 5), false);
        click(push("btnDate"));
        // The click returns once the dialog has been answered and closed.
        QVERIFY(cancelled.answered());
        // The text is expected not to change, so waiting for the right value would succeed at once
        // and prove nothing. Events still under way are handled first, then the field is compared.
        drainEvents();
        QCOMPARE(date->text(), QString("2002/01/01"));

        // Unchecking keeps the day but no longer lets OK through.
        click(box("chkDate"));
        QCOMPARE(date->text(), QString("2002/01/01"));
        QVERIFY(!okEnabled());
    }

    // Picks the 15th because every month has it and it never stands among the days of the
    // neighbouring months that a calendar page also shows. The calendar opens on today, so the
    // expected date is the 15th of the current month.
    void doubleClickOnADayPicksIt()
    {
        click(box("chkDate"));
        whenModalShows([](QWidget *modal) {
            auto *dialog = qobject_cast<TfSetDate *>(modal);
            QVERIFY(dialog);
            auto *calendar = dialog->findChild<QCalendarWidget *>("Calen");
            QAbstractItemView *view = nullptr;
            const QModelIndex day = calendarDayIndex(calendar, 15, &view);
            const QPoint cell = view->visualRect(day).center();
            // A real double click begins with a plain click, so both are sent. They go to the
            // viewport because visualRect() gives the cell in the viewport's coordinates.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell);
        });
        click(push("btnDate"));
        const QDate today = QDate::currentDate();
        QTRY_COMPARE(field("WantDate")->text(), shortDate(QDate(today.year(), today.month(), 15)));
    }

    void arrowAddsTheFolderWithItsSlash()
    {
        click(radio("rbSelect"));
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("b"));
        // The root already ends in a slash and must not become "//".
        addFolder("/");
        QCOMPARE(listTexts(), QStringList({"/"}));
        addFolder(dir.path() + "/b");
        addFolder(dir.path());
        // The list is sorted, not kept in the order of adding: "b" was added before the folder
        // that contains it and still stands after it.
        QCOMPARE(listTexts(), QStringList({"/", dir.path() + "/", dir.path() + "/b/"}));
        // selectedFolders() gives the paths as the bytes the file system uses, so the expected
        // path is encoded in the same way rather than taken as UTF-16 text.
        const std::string base = QFile::encodeName(dir.path()).toStdString();
        QCOMPARE(frmCondition->selectedFolders(), std::vector<std::string>({"/", base + "/", base + "/b/"}));
    }

    // Before any choice in the tree the label is empty. The arrow is enabled all the same, so it
    // has to ignore the click itself instead of adding an empty entry or a lone "/".
    void nothingToAddBeforeTheTreeReportsAFolder()
    {
        click(radio("rbSelect"));
        QCOMPARE(control<QLabel>("CurrentSelect")->text(), QString());
        QVERIFY(push("Button1")->isEnabled());
        click(push("Button1"));
        QCOMPARE(folderList()->count(), 0);
    }

    void aFolderIsListedOnceInAnyLetterCase()
    {
        click(radio("rbOtherSelect"));
        QTemporaryDir dir;
        // "Data" and "data" are two real folders here, so the list leaves the second one out by
        // comparing names, not because the folder does not exist.
        for (const char *name : {"Data", "data", "DATA2"})
            QVERIFY(QDir(dir.path()).mkdir(name));
        addFolder(dir.path() + "/Data");
        addFolder(dir.path() + "/Data");
        QCOMPARE(listTexts(), QStringList({dir.path() + "/Data/"}));
        // Differs from the listed entry only in its letter case: nothing is added and the spelling
        // that came first stays.
        addFolder(dir.path() + "/data");
        QCOMPARE(listTexts(), QStringList({dir.path() + "/Data/"}));
        // A longer name is a different folder, even though it begins with the same letters. It is
        // listed after "Data/"; by plain character codes "DATA2/" would come first, as "A" is
        // before "a".
        addFolder(dir.path() + "/DATA2");
        addFolder(dir.path() + "/data");
        QCOMPARE(listTexts(), QStringList({dir.path() + "/Data/", dir.path() + "/DATA2/"}));
    }

    void leftArrowRemovesTheChosenEntry()
    {
        click(radio("rbSelect"));
        QTemporaryDir dir;
        addFolder("/");
        addFolder(dir.path());
        // With nothing selected the left arrow must leave the list alone; only after row 0 is
        // chosen does it remove that one entry, "/".
        folderList()->clearSelection();
        click(push("Button2"));
        QCOMPARE(folderList()->count(), 2);
        folderList()->setCurrentRow(0);
        click(push("Button2"));
        QCOMPARE(listTexts(), QStringList({dir.path() + "/"}));
    }

    void doubleClickShowsTheWholeEntry()
    {
        click(radio("rbSelect"));
        QTemporaryDir dir;
        addFolder(dir.path());
        QListWidgetItem *item = folderList()->item(0);
        // Set up before the double click, since the message box it opens is modal and has to be
        // answered from within that call.
        SeenMessage *seen = answerNextMessageBox();
        const QRect cell = folderList()->visualItemRect(item);
        QTest::mouseClick(folderList()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(folderList()->viewport(), Qt::LeftButton, {}, cell.center());
        QTRY_VERIFY(seen->seen);
        QCOMPARE(seen->title, QString("Gravlin"));
        QCOMPARE(seen->text, dir.path() + "/");
    }

    // Only the right button empties the list, and it does so without asking. The left and middle
    // buttons are tried first at the same spot to show that they remove nothing.
    void rightClickEmptiesTheList()
    {
        click(radio("rbSelect"));
        QTemporaryDir dir;
        addFolder("/");
        addFolder(dir.path());
        QTest::mouseClick(folderList()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(folderList()->viewport(), Qt::MiddleButton, {}, QPoint(5, 5));
        QCOMPARE(folderList()->count(), 2);
        QTest::mouseClick(folderList()->viewport(), Qt::RightButton, {}, QPoint(5, 5));
        QCOMPARE(folderList()->count(), 0);
    }

    void noAutomaticSelectionDisablesTheFolderControls()
    {
        click(radio("rbSelect"));
        addFolder("/");
        auto *tree = control<QTreeView>("FolderTreeViewEx1");
        // The type of the list is written out because the widgets have different classes, from
        // which a plain braced list could not deduce a common one.
        for (QWidget *widget : std::initializer_list<QWidget *>{tree, push("Button1"), push("Button2"), folderList()})
            QVERIFY(widget->isEnabled());
        click(radio("rbNone"));
        for (QWidget *widget : std::initializer_list<QWidget *>{tree, push("Button1"), push("Button2"), folderList()})
            QVERIFY2(!widget->isEnabled(), qPrintable(widget->objectName()));
        // Switching the automatic selection off disables the list but does not empty it, so the
        // folders are there again when another radio button is chosen.
        QCOMPARE(listTexts(), QStringList({"/"}));
        click(radio("rbOtherSelect"));
        QVERIFY(tree->isEnabled());
        QVERIFY(folderList()->isEnabled());
    }

    void treeSelectionWithoutAFolderKeepsTheLastOne()
    {
        QTemporaryDir dir;
        frmCondition->selectFolderInTree(dir.path());
        auto *tree = control<QTreeView>("FolderTreeViewEx1");
        // An invalid index takes the current entry away from the tree. Neither the label nor
        // currentFolder() may turn empty through it; both keep the last real folder.
        tree->setCurrentIndex(QModelIndex());
        QCOMPARE(control<QLabel>("CurrentSelect")->text(), dir.path());
        QCOMPARE(frmCondition->currentFolder(), QFile::encodeName(dir.path()).toStdString());
    }

    // Fills in nearly every control and reads the result through condition(). Boxes left out on
    // purpose, chkAndSize and chkSameSize, show that neighbouring fields are not mixed up.
    void conditionHoldsWhatTheControlsShow()
    {
        QTemporaryDir dir;
        for (const char *name : {"chkSameName", "chkSameDate", "chkFile", "chkSize", "chkDate"})
            click(box(name));
        // Comes after the loop, which ticked chkSameName and chkFile: without them this box and
        // chkNot are disabled and the clicks would be lost.
        click(box("chkAndDate"));
        click(box("chkNot"));
        type(field("WantFile"), "*.TXT");
        type(field("WantSize"), "1024");
        replaceComparator(combo("condSize"), ">=");
        replaceComparator(combo("condDate"), "<");
        answerDateDialog(QDate(2020, 2, 29), true);
        click(push("btnDate"));
        QTRY_VERIFY(!field("WantDate")->text().isEmpty());
        click(radio("rbOtherSelect"));
        addFolder(dir.path());
        addFolder("/");

        const gravlin::Condition c = frmCondition->condition();
        QVERIFY(c.sameName);
        QVERIFY(!c.andSameSize);
        QVERIFY(c.andSameDate);
        QVERIFY(!c.sameSize);
        QVERIFY(c.sameDate);
        QVERIFY(c.wantedName);
        QCOMPARE(c.namePattern, QString("*.TXT"));
        QVERIFY(c.notMatching);
        QVERIFY(c.wantedSize);
        QCOMPARE(combo("condSize")->currentText(), QString(">="));
        QVERIFY(c.sizeComparator == gravlin::Comparator::GreaterOrEqual);
        // sizeBytes is optional; compared with a number it is false when empty, so this also
        // checks that a size was read at all.
        QVERIFY(c.sizeBytes == 1024);
        QVERIFY(c.wantedDate);
        QCOMPARE(combo("condDate")->currentText(), QString("<"));
        QVERIFY(c.dateComparator == gravlin::Comparator::Less);
        QCOMPARE(field("WantDate")->text(), QString("2020/02/29"));
        QCOMPARE(c.day, QDate(2020, 2, 29));
        QVERIFY(c.autoSelect == gravlin::AutoSelectMode::OutsideFolders);
        // Added in the other order above, and listed sorted, with the slash at the end.
        QCOMPARE(c.folders, QStringList({"/", dir.path() + "/"}));

        click(radio("rbSelect"));
        QVERIFY(frmCondition->condition().autoSelect == gravlin::AutoSelectMode::InsideFolders);
        click(radio("rbNone"));
        QVERIFY(frmCondition->condition().autoSelect == gravlin::AutoSelectMode::None);
        // Unchecked conditions keep their texts; the rules look at the boxes.
        click(box("chkFile"));
        QVERIFY(!frmCondition->condition().wantedName);
        QCOMPARE(frmCondition->condition().namePattern, QString("*.TXT"));
    }

    void contentBoxesFollowTheSameValueRules()
    {
        QCOMPARE(box("chkAndContent")->text(), QString("＆同一内容"));
        QCOMPARE(box("chkSameContent")->text(), QString("同一内容"));
        QVERIFY(!box("chkAndContent")->isEnabled());
        QVERIFY(box("chkSameContent")->isEnabled());

        // "同一内容" is a rule of its own: it alone lets OK go.
        click(box("chkSameContent"));
        QVERIFY(okEnabled());
        QVERIFY(frmCondition->condition().sameContent);
        QVERIFY(!box("chkAndContent")->isEnabled());
        click(box("chkSameContent"));
        QVERIFY(!okEnabled());

        // "＆同一内容" is one of the same-name rule's refinements: enabled
        // exactly while that rule is on, keeping its tick while off, and
        // never enough for OK by itself.
        click(box("chkSameName"));
        QVERIFY(box("chkAndContent")->isEnabled());
        click(box("chkAndContent"));
        gravlin::Condition c = frmCondition->condition();
        QVERIFY(c.sameName && c.andSameContent && !c.sameContent);
        click(box("chkSameName"));
        QVERIFY(!box("chkAndContent")->isEnabled());
        QVERIFY(box("chkAndContent")->isChecked());
        QVERIFY(!okEnabled());

        // Across showings: "同一内容" is cleared like every condition,
        // "＆同一内容" is kept like "＆同一サイズ" and "＆同一日".
        frmCondition->hide();
        // chkAndContent is not clicked here, yet the condition holds it afterwards: its tick comes
        // from the steps above and survives the showing, while the two rules were cleared and need
        // a new click.
        whenModalShows([](QWidget *) {
            click(box("chkSameContent"));
            click(box("chkSameName"));
            click(push("bitOK"));
        });
        QCOMPARE(frmCondition->exec(), int(QDialog::Accepted));
        c = frmCondition->condition();
        QVERIFY(c.sameContent && c.sameName && c.andSameContent);
        whenModalShows([](QWidget *) {
            QVERIFY(!box("chkSameContent")->isChecked());
            QVERIFY(!okEnabled());
            QVERIFY(box("chkAndContent")->isChecked());
            QVERIFY(!box("chkAndContent")->isEnabled());
            click(box("chkSameName"));
            QVERIFY(box("chkAndContent")->isEnabled());
            // This click takes the kept tick away, so the condition read after the second run has
            // the same-name rule without its content refinement.
            click(box("chkAndContent"));
            click(push("bitOK"));
        });
        QCOMPARE(frmCondition->exec(), int(QDialog::Accepted));
        c = frmCondition->condition();
        QVERIFY(!c.sameContent && c.sameName && !c.andSameContent);
    }

    void contentBoxesStandInTheirColumnsUncut()
    {
        // Where each box stands, in the dialog's coordinates.
        const auto at = [](const char *name) {
            // The boxes lie inside group boxes and their own positions count from there. Mapping
            // them to the dialog makes positions from different parents comparable.
            QWidget *widget = frmCondition->findChild<QWidget *>(QLatin1String(name));
            return QRect(widget->mapTo(frmCondition, QPoint(0, 0)), widget->size());
        };
        const QRect sameName = at("chkSameName"), andSize = at("chkAndSize"), andDate = at("chkAndDate"),
                    andContent = at("chkAndContent"), sameSize = at("chkSameSize"), sameDate = at("chkSameDate"),
                    sameContent = at("chkSameContent");
        // "＆同一内容" joins the indented refinements, under "＆同一日" and
        // above "同一サイズ"; "同一内容" comes last in the left column.
        QCOMPARE(andContent.left(), andSize.left());
        QVERIFY(andContent.left() > sameName.left());
        // QRect::bottom() is the last row inside the rectangle: with top 10 and height 20 it is
        // 29. A box starting at 30 therefore passes, and an overlap of a single pixel fails.
        QVERIFY(andContent.top() > andDate.bottom());
        QVERIFY(sameSize.top() > andContent.bottom());
        QCOMPARE(sameContent.left(), sameDate.left());
        QCOMPARE(sameContent.left(), sameName.left());
        QVERIFY(sameContent.top() > sameDate.bottom());
        // Each box of the column has the room its caption asks, inside the
        // group, and the group stays above the folder part.
        const QRect group = at("GroupBox2");
        // The margins of a group box take in its frame and title, so a box that runs into the
        // title line fails the test too.
        const QRect groupInside = group.marginsRemoved(control<QGroupBox>("GroupBox2")->contentsMargins());
        const QList<QRect> column = {sameName, andSize, andDate, andContent, sameSize, sameDate, sameContent};
        for (const char *name :
             {"chkSameName", "chkAndSize", "chkAndDate", "chkAndContent", "chkSameSize", "chkSameDate", "chkSameContent"}) {
            QVERIFY2(box(name)->width() >= box(name)->sizeHint().width(), name);
            QVERIFY2(box(name)->height() >= box(name)->sizeHint().height(), name);
            QVERIFY2(groupInside.contains(at(name)), name);
        }
        // Compares each box with the one before it, so the column must be in exactly this order
        // from top to bottom with no two boxes overlapping.
        for (int i = 1; i < column.size(); ++i)
            QVERIFY(column[i].top() > column[i - 1].bottom());
        QVERIFY(group.bottom() < at("GroupBox1").top());
        QVERIFY(frmCondition->rect().contains(at("GroupBox1")));
    }

    void helpOpensTheConditionTopic()
    {
        // The folder is put together at compile time from the build's output directory, so the
        // help pages have to be there before the test runs.
        const QString folder = QStringLiteral(GRAVLIN_BIN_DIR "/help/");
        gravlin::HelpWindow::instance().setHelpFolder(folder);
        click(push("BitBtn1"));
        auto *page = gravlin::HelpWindow::instance().findChild<QTextBrowser *>("helpPage");
        QVERIFY(gravlin::HelpWindow::instance().isVisible());
        QVERIFY(page->source().toString().endsWith("condition.html"));
        // The topic speaks of every control of the dialog and of the date dialogs.
        const QString text = page->toPlainText();
        for (const char *caption :
             {"同一ファイル名", "＆同一サイズ", "＆同一日", "同一サイズ", "同一日", "指定ファイル名", "not", "指定サイズ",
              "指定日", "自動選択しない", "指定フォルダ内を選択", "指定フォルダ以外を選択", "指定フォルダ", "→", "←",
              "右ボタン", "日付の選択", "日付の入力", "<<", ">>", "Input", "年", "月"})
            QVERIFY2(text.contains(QString::fromUtf8(caption)), caption);
        gravlin::HelpWindow::quit();

        frmCondition->activateWindow();
        // Empties the page first; otherwise the check after F1 would pass on the topic still
        // loaded by the button. The page is used after quit(), so quit() must leave the help
        // window's object alive.
        page->setSource(QUrl());
        QTest::keyClick(frmCondition, Qt::Key_F1);
        QVERIFY(page->source().toString().endsWith("condition.html"));
        gravlin::HelpWindow::quit();
    }
};

// Creates the application object that widgets need and runs the private slots in the order of
// their declaration. The .moc include after it is required because a class with Q_OBJECT is
// defined in a source file here.
QTEST_MAIN(ConditionDialogTest)
#include "tst_condition_dialog.moc"

// The grid's font and the language of Qt's standard dialogs.

#include <memory>

#include <QtTest>

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/qt_translations.h"
#include "app/standing_forms.h"
#include "common/message_dialog.h"
#include "results/TfrmList.h"
#include "results/result_grid_view.h"
#include "results/settings_file.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

// What the font dialog showed when the result list opened it.
struct SeenFontDialog {
    bool seen = false;
    QString family;
    int pointSize = 0;
    QString style;
    bool bold = false;
    bool italic = false;
    QString sample;
    bool sampleReadable = false;
    QStringList texts; // labels, visible group titles and buttons
};

// Answers the next font dialog with OK (or Cancel), recording what it showed.
std::shared_ptr<SeenFontDialog> answerFontDialog(bool ok)
{
    auto seen = std::make_shared<SeenFontDialog>();
    whenModalShows([](QWidget *modal) { return qobject_cast<QFontDialog *>(modal) != nullptr; },
                   [seen, ok](QWidget *modal) {
                       auto *dialog = qobject_cast<QFontDialog *>(modal);
                       seen->seen = true;
                       seen->family = dialog->currentFont().family();
                       seen->pointSize = dialog->currentFont().pointSize();
                       seen->style = dialog->currentFont().styleName();
                       seen->bold = QFontInfo(dialog->currentFont()).bold();
                       seen->italic = QFontInfo(dialog->currentFont()).italic();
                       for (QGroupBox *box : dialog->findChildren<QGroupBox *>()) {
                           if (box->isVisible())
                               seen->texts << box->title();
                           // The sample is the group that holds a line and no check box.
                           auto *line = box->findChild<QLineEdit *>();
                           if (line && box->isVisible()) {
                               seen->sample = line->text();
                               // High enough to show a line of its text.
                               seen->sampleReadable = line->isVisible()
                                   && line->height() >= QFontMetrics(line->font()).height();
                           }
                       }
                       for (QLabel *label : dialog->findChildren<QLabel *>()) {
                           if (label->isVisibleTo(dialog))
                               seen->texts << label->text();
                       }
                       for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
                           if (button->isVisibleTo(dialog))
                               seen->texts << button->text();
                       }
                       if (ok)
                           dialog->accept();
                       else
                           dialog->reject();
                   });
    return seen;
}

void pressFontButton()
{
    QTest::mouseClick(frmList->findChild<QToolButton *>("spdFont"), Qt::LeftButton);
}

// Whether the family has a face of its own that slants (italic or oblique).
bool hasSlantedFace(const QString &family)
{
    for (const QString &style : QFontDatabase::styles(family))
        if (QFontDatabase::font(family, style, 10).italic())
            return true;
    return false;
}

} // namespace

class FontsAndLanguageTest : public QObject {
    Q_OBJECT

private:
    std::string m_settings;

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        withoutArchiver();
    }

    void init()
    {
        m_settings = useTemporarySettings();
        gravlin::createStandingForms();
        frmList->show();
        QVERIFY(QTest::qWaitForWindowActive(frmList));
    }

    void cleanup()
    {
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
    }

    // "Terminal" is no font here: the font dialog opened on another font
    // ("Sans Serif") with an empty sample, and OK without a change switched
    // the grid's font.
    void theDefaultFontIsTheSystemsFixedWidthFontAndTheDialogOpensOnIt()
    {
        const QFont grid = frmList->ResultList()->font();
        const QFontInfo shown(grid);
        const QFontMetrics metrics(grid);
        QVERIFY2(metrics.horizontalAdvance("iiii") == metrics.horizontalAdvance("WWWW"), qPrintable(shown.family()));
        const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const QFontMetrics systemMetrics(system);
        if (systemMetrics.horizontalAdvance("iiii") == systemMetrics.horizontalAdvance("WWWW"))
            QCOMPARE(shown.family(), QFontInfo(system).family());
        QCOMPARE(grid.pointSize(), 10);

        const std::shared_ptr<SeenFontDialog> seen = answerFontDialog(true);
        pressFontButton();
        QVERIFY(seen->seen);
        QCOMPARE(seen->family, shown.family());
        QCOMPARE(seen->pointSize, 10);
        QVERIFY2(!seen->sample.isEmpty(), "the sample shows no text");
        QVERIFY2(seen->sampleReadable, "the sample has no room for its text");

        // OK without a change keeps the font, and the settings keep its name.
        QCOMPARE(QFontInfo(frmList->ResultList()->font()).family(), shown.family());
        QCOMPARE(frmList->ResultList()->font().pointSize(), 10);
        frmList->close();
        QCOMPARE(gravlin::readListSettings(m_settings).fontName, std::string("Terminal"));
    }

    void theDialogOpensOnTheGridsWeightAndSlant_data()
    {
        QTest::addColumn<QString>("fontName");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        // The system's fixed-width font, whose faces the test set installs
        // with both slants (DejaVu Sans Mono: Book, Bold, Oblique, Bold
        // Oblique).
        QTest::newRow("regular") << "Terminal" << false << false;
        QTest::newRow("bold") << "Terminal" << true << false;
        QTest::newRow("italic") << "Terminal" << false << true;
        QTest::newRow("bold italic") << "Terminal" << true << true;
        // A family without a slanted face, which the grid draws slanted.
        QTest::newRow("italic, no such face") << "Noto Sans CJK JP" << false << true;
        QTest::newRow("bold italic, no such face") << "Noto Sans CJK JP" << true << true;
    }

    // With Bold=0 the dialog opened on the family's first style, "Bold",
    // where the family names its regular face "Book": OK without a change
    // made the grid bold and saved Bold=1. With Italic=1 and a family
    // without a slanted face, it saved Italic=0.
    void theDialogOpensOnTheGridsWeightAndSlant()
    {
        QFETCH(QString, fontName);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        gravlin::ListSettings settings;
        settings.fontName = fontName.toStdString();
        settings.fontBold = bold;
        settings.fontItalic = italic;
        gravlin::destroyStandingForms();
        QVERIFY(gravlin::writeListSettings(m_settings, settings).ok);
        gravlin::createStandingForms();
        frmList->show();
        QVERIFY(QTest::qWaitForWindowActive(frmList));
        const QFont before = frmList->ResultList()->font();
        const QString family = QFontInfo(before).family();
        QCOMPARE(QFontInfo(before).bold(), bold);
        QCOMPARE(QFontInfo(before).italic(), italic);
        if (fontName != "Terminal") {
            QCOMPARE(family, fontName);
            QVERIFY2(!hasSlantedFace(family), "the row needs a family without a slanted face");
        }

        // The dialog shows the face that draws the grid's font; where the
        // family has none that slants, its upright face of that weight.
        const std::shared_ptr<SeenFontDialog> seen = answerFontDialog(true);
        pressFontButton();
        QVERIFY(seen->seen);
        QCOMPARE(seen->family, family);
        QCOMPARE(seen->pointSize, before.pointSize());
        const bool slantShown = italic && hasSlantedFace(family);
        QVERIFY2(seen->bold == bold && seen->italic == slantShown, qPrintable(seen->style));

        // OK on the font it opened on changes nothing, shown or saved.
        const QFont after = frmList->ResultList()->font();
        QCOMPARE(QFontInfo(after).family(), QFontInfo(before).family());
        QCOMPARE(after.pointSize(), before.pointSize());
        QCOMPARE(after.weight(), before.weight());
        QCOMPARE(after.italic(), before.italic());
        frmList->close();
        const gravlin::ListSettings saved = gravlin::readListSettings(m_settings);
        QCOMPARE(saved.fontBold, bold);
        QCOMPARE(saved.fontItalic, italic);
        QCOMPARE(saved.fontName, fontName.toStdString());
    }

    void aChosenFontIsKeptByItsName()
    {
        // Any installed family other than the one the grid shows.
        const QString shown = QFontInfo(frmList->ResultList()->font()).family();
        QString other;
        for (const QString &family : QFontDatabase::families()) {
            if (!QFontDatabase::isPrivateFamily(family) && QFontInfo(QFont(family)).family() == family
                && family != shown) {
                other = family;
                break;
            }
        }
        QVERIFY(!other.isEmpty());
        QFont chosen(other, 13);
        frmList->ResultList()->setFont(chosen);
        frmList->close();
        const gravlin::ListSettings settings = gravlin::readListSettings(m_settings);
        QCOMPARE(QString::fromStdString(settings.fontName), other);
        QCOMPARE(settings.fontSize, 13);
    }

    // Runs before the translations are loaded: without the file, nothing
    // changes and the dialogs still work.
    void aMissingTranslationFileChangesNothing()
    {
        QTemporaryDir empty;
        QVERIFY(!gravlin::installQtTranslations(empty.path()));
        const std::shared_ptr<SeenFontDialog> seen = answerFontDialog(false);
        pressFontButton();
        QVERIFY(seen->seen);
        QVERIFY2(seen->texts.contains("&Font"), qPrintable(seen->texts.join('|')));
    }

    // The font, save and folder dialogs, the replace question and their
    // buttons were in English among Japanese windows.
    void qtsOwnDialogsSpeakJapanese()
    {
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ja.qm"))
            QSKIP("qt6-translations-l10n is not installed");
        QVERIFY(gravlin::installQtTranslations());

        const std::shared_ptr<SeenFontDialog> seen = answerFontDialog(false);
        pressFontButton();
        QVERIFY(seen->seen);
        const QString texts = seen->texts.join('|');
        QVERIFY2(seen->texts.contains("フォント(&F)"), qPrintable(texts));
        QVERIFY2(seen->texts.contains("キャンセル"), qPrintable(texts));
        QVERIFY2(!seen->texts.contains("&Font") && !seen->texts.contains("&Cancel"), qPrintable(texts));
        // The effects stay hidden under their Japanese title too.
        QVERIFY2(!seen->texts.contains("&Underline") && !texts.contains("下線"), qPrintable(texts));

        // The buttons of the program's questions.
        QStringList buttons;
        whenModalShows([](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; },
                       [&buttons](QWidget *modal) {
                           auto *box = qobject_cast<QMessageBox *>(modal);
                           for (QAbstractButton *button : box->buttons())
                               buttons << button->text();
                           box->done(QMessageBox::No);
                       });
        gravlin::askQuestion(frmList, "?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        buttons.sort();
        QCOMPARE(buttons, QStringList({"いいえ(&N)", "はい(&Y)"}));
    }
};

QTEST_MAIN(FontsAndLanguageTest)
#include "tst_fonts_and_language.moc"

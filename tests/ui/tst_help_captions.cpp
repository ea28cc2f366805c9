// The help pages name the buttons and commands as the windows show them.
//
// A caption the help names is a text in 「」 or in bold followed by ボタン,
// メニュー, を押す or で…止める/中止 ("<b>OK</b> を押します",
// "「ｷｬﾝｾﾙ」でいつでも中止できます"), and the tool-bar hints and menu items of
// the result list's command table ("<dt>削除 - File / Delete</dt>"). Each one
// must be a text some window of the program shows: a button's, a label's,
// a group's or a window's title, a command's text or hint, a menu's title.

#include <QtTest>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTabWidget>

#include "app/TAboutBox.h"
#include "app/standing_forms.h"
#include "common/help_window.h"
#include "results/TfrmKeepChoice.h"
#include "results/TfrmList.h"
#include "results/TfrmSortCondition.h"
#include "search/TfrmSearch.h"
#include "selection/TfInpDlg.h"
#include "selection/TfSetDate.h"
#include "selection/TfrmCondition.h"
#include "app/TfrmMain.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

// A caption as the user reads it: without the mnemonic marks ("終了(&C)" is
// "終了(C)", "&File" is "File") and the blanks around it.
QString readable(QString text)
{
    text.remove(u'&');
    return text.trimmed();
}

// Every text the window and the widgets and commands in it show.
void collectTexts(QWidget *window, QSet<QString> &texts)
{
    auto add = [&texts](const QString &text) {
        if (!text.trimmed().isEmpty())
            texts.insert(readable(text));
    };
    add(window->windowTitle());
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *widget : widgets) {
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            add(button->text());
        if (auto *label = qobject_cast<QLabel *>(widget))
            add(label->text());
        if (auto *group = qobject_cast<QGroupBox *>(widget))
            add(group->title());
        if (auto *menu = qobject_cast<QMenu *>(widget))
            add(menu->title());
        if (auto *tabs = qobject_cast<QTabWidget *>(widget)) {
            for (int i = 0; i < tabs->count(); ++i)
                add(tabs->tabText(i));
        }
        for (QAction *action : widget->actions()) {
            add(action->text());
            add(action->toolTip());
            if (action->menu())
                add(action->menu()->title());
        }
    }
    for (QAction *action : window->findChildren<QAction *>()) {
        add(action->text());
        add(action->toolTip());
    }
}

struct Reference {
    QString page;
    QString caption;
    QString context;
};

// The captions a help page names (see the top of this file).
QList<Reference> captionsNamedIn(const QString &page, const QString &html)
{
    QList<Reference> found;
    static const QRegularExpression named(
        QStringLiteral("(?:「|<b>)([^」<]+)(?:」|</b>)\\s*(?:の\\s*)?(?:ボタン|メニュー|を押|で(?:いつでも)?(?:止め|中止))"));
    for (auto it = named.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        found.append({page, readable(match.captured(1)), match.captured(0)});
    }
    // "<dt>hint - Menu / Item (F1キー)</dt>": the tool-bar button's hint
    // (the main window's: its menu), the menu and its item (the main
    // window's: its button).
    static const QRegularExpression command(QStringLiteral("<dt>([^<]+?) - ([^<]+?) / ([^<]+?)(?:\\s+\\([^)]*キー\\))?</dt>"));
    for (auto it = command.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        for (int i = 1; i <= 3; ++i) {
            if (!match.captured(i).isEmpty())
                found.append({page, readable(match.captured(i)), match.captured(0)});
        }
    }
    return found;
}

} // namespace

class HelpCaptionsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useTemporarySettings();
        gravlin::createStandingForms();
    }

    void cleanupTestCase() { gravlin::destroyStandingForms(); }

    void everyButtonAndCommandTheHelpNamesIsAWindowsCaption()
    {
        QSet<QString> texts;
        for (QWidget *window : {static_cast<QWidget *>(frmMain), static_cast<QWidget *>(frmList),
                                static_cast<QWidget *>(frmSearch), static_cast<QWidget *>(frmCondition)})
            collectTexts(window, texts);
        TfrmSortCondition sort;
        TfSetDate setDate;
        TfInpDlg inputDate;
        TAboutBox about;
        TFile none;
        TfrmKeepChoice keep(none, gravlin::KeepChoice{});
        for (QWidget *window : {static_cast<QWidget *>(&sort), static_cast<QWidget *>(&setDate),
                                static_cast<QWidget *>(&inputDate), static_cast<QWidget *>(&about),
                                static_cast<QWidget *>(&keep)})
            collectTexts(window, texts);
        gravlin::HelpWindow &help = gravlin::HelpWindow::instance();
        collectTexts(&help, texts);
        // The buttons of the standard boxes.
        texts << "OK" << "Yes" << "No" << "Cancel";

        const QDir folder(QStringLiteral(GRAVLIN_BIN_DIR "/help"));
        const QStringList pages = folder.entryList({"*.html"}, QDir::Files);
        QVERIFY(pages.size() >= 4);
        QStringList unknown;
        int checked = 0;
        for (const QString &page : pages) {
            QFile file(folder.filePath(page));
            QVERIFY(file.open(QIODevice::ReadOnly));
            for (const Reference &reference : captionsNamedIn(page, QString::fromUtf8(file.readAll()))) {
                ++checked;
                if (!texts.contains(reference.caption))
                    unknown << reference.page + ": \"" + reference.caption + "\" in " + reference.context;
            }
        }
        QVERIFY2(unknown.isEmpty(), qPrintable(unknown.join('\n')));
        // The pages do name captions: the patterns still find them.
        QVERIFY2(checked >= 30, qPrintable(QString::number(checked)));
    }
};

QTEST_MAIN(HelpCaptionsTest)
#include "tst_help_captions.moc"

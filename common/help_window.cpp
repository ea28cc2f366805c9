/*
 * Shows HTML help in a single reusable window: tabs with contents and keywords on the left, the
 * chosen page on the right. The show methods first call ensureLoaded, which fills the contents and
 * the keyword index from the help folder, then pick a page and a tab, and last bring the window
 * up. Contents links, keywords and window topics all reach the page view through openPage. The
 * help folder has to be set before the first show, since page paths are made by joining file names
 * to it.
 */
#include "common/help_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "common/message_dialog.h"
#include "common/messages.h"

namespace gravlin {

namespace {
// A QPointer turns null by itself when the window is deleted, so instance() then makes a new one
// rather than using a dangling pointer.
QPointer<HelpWindow> &theWindow()
{
    static QPointer<HelpWindow> window;
    return window;
}
} // namespace

HelpWindow &HelpWindow::instance()
{
    if (!theWindow())
        theWindow() = new HelpWindow;
    return *theWindow();
}

void HelpWindow::quit()
{
    // Closing only hides the window, as WA_DeleteOnClose is not set; a later instance() finds the
    // same object with its pages still loaded.
    if (theWindow())
        theWindow()->close();
}

HelpWindow::HelpWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("HelpWindow"));
    // An open help window does not keep the application running once its other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QString::fromUtf8(common_messages::kHelpTitle));
    setWindowIcon(QIcon(QStringLiteral(":/icons/gravlin-64.png")));
    resize(760, 560);

    m_tabs = new QTabWidget;
    m_contents = new QTextBrowser;
    m_contents->setObjectName(QStringLiteral("helpContents"));
    m_contents->setAccessibleName(QStringLiteral("helpContents"));
    // Links are reported rather than followed here, so the contents stay in place while the target
    // opens in the page view. Only the file name and fragment of the link are used: the page is
    // looked for directly in the help folder.
    m_contents->setOpenLinks(false);
    connect(m_contents, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        openPage(url.fileName(), url.fragment());
    });
    m_tabs->addTab(m_contents, QString::fromUtf8(common_messages::kHelpContentsTab));

    auto *searchPage = new QWidget;
    auto *searchLayout = new QVBoxLayout(searchPage);
    auto *prompt = new QLabel(QString::fromUtf8(common_messages::kHelpKeywordPrompt));
    m_keywordEdit = new QLineEdit;
    m_keywordEdit->setObjectName(QStringLiteral("helpKeyword"));
    m_keywordEdit->setAccessibleName(QStringLiteral("helpKeyword"));
    prompt->setBuddy(m_keywordEdit);
    m_keywordList = new QListWidget;
    m_keywordList->setObjectName(QStringLiteral("helpKeywordList"));
    m_keywordList->setAccessibleName(QStringLiteral("helpKeywordList"));
    searchLayout->addWidget(prompt);
    searchLayout->addWidget(m_keywordEdit);
    searchLayout->addWidget(m_keywordList);
    connect(m_keywordEdit, &QLineEdit::textChanged, this, &HelpWindow::filterKeywords);
    connect(m_keywordEdit, &QLineEdit::returnPressed, this, &HelpWindow::openKeyword);
    // Enter in the field and activating an entry share one slot, which goes by the list's current
    // entry and not by the typed text.
    connect(m_keywordList, &QListWidget::itemActivated, this, &HelpWindow::openKeyword);
    m_tabs->addTab(searchPage, QString::fromUtf8(common_messages::kHelpKeywordTab));

    m_page = new QTextBrowser;
    m_page->setObjectName(QStringLiteral("helpPage"));
    m_page->setAccessibleName(QStringLiteral("helpPage"));
    m_page->setOpenExternalLinks(false);

    auto *splitter = new QSplitter;
    splitter->addWidget(m_tabs);
    splitter->addWidget(m_page);
    splitter->setStretchFactor(1, 3);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(splitter);
}

void HelpWindow::setHelpFolder(const QString &folder)
{
    m_folder = folder;
    // Makes the next ensureLoaded read the contents and keywords again from the new folder.
    m_loaded = false;
}

QString HelpWindow::pageOfContext(int context)
{
    switch (context) {
    case MainWindowTopic:
        return QStringLiteral("main.html");
    case ConditionTopic:
        return QStringLiteral("condition.html");
    case ResultListTopic:
        return QStringLiteral("list.html");
    default:
        return QStringLiteral("index.html");
    }
}

namespace {

QString notOpened(const QString &path)
{
    return QString::fromUtf8(common_messages::kHelpFileNotOpened) + u'\n' + QDir::toNativeSeparators(path);
}

} // namespace

bool HelpWindow::ensureLoaded()
{
    const QString index = m_folder + QStringLiteral("index.html");
    QFile file(index);
    // Opened on every call, even when all is loaded, so that a missing index page is reported each
    // time help is asked for.
    if (!file.open(QIODevice::ReadOnly)) {
        showError(isVisible() ? this : nullptr,
                  notOpened(index));
        return false;
    }
    if (m_loaded)
        return true;
    // The contents are set as text without a source URL, so relative names in them, such as
    // images, are found through the search path.
    m_contents->setSearchPaths({m_folder});
    m_contents->setHtml(QString::fromUtf8(file.readAll()));
    m_page->setSearchPaths({m_folder});

    // Every page names its keywords in <meta name="keywords" content="a,b">.
    m_keywordPages.clear();
    // Matches only when name comes directly before content and both values stand in double quotes;
    // upper and lower case are alike.
    static const QRegularExpression meta(
        QStringLiteral("<meta\\s+name=\"keywords\"\\s+content=\"([^\"]*)\""),
        QRegularExpression::CaseInsensitiveOption);
    const QStringList pages = QDir(m_folder).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    for (const QString &page : pages) {
        QFile pageFile(m_folder + page);
        if (!pageFile.open(QIODevice::ReadOnly))
            continue;
        const auto match = meta.match(QString::fromUtf8(pageFile.readAll()));
        if (!match.hasMatch())
            continue;
        // "copy, move,,list" gives "copy", "move" and "list". The map holds one page per keyword,
        // so when two pages share one, the later page in name order is kept.
        for (const QString &keyword : match.captured(1).split(u',', Qt::SkipEmptyParts))
            m_keywordPages.insert(keyword.trimmed(), page);
    }
    m_keywordList->clear();
    // The keys come out of the map sorted, which gives the list its order.
    m_keywordList->addItems(m_keywordPages.keys());
    m_loaded = true;
    return true;
}

bool HelpWindow::openPage(const QString &page, const QString &anchor)
{
    const QString path = m_folder + page;
    // Checked beforehand because setSource returns nothing that would tell of a missing file.
    if (!QFile::exists(path)) {
        showError(isVisible() ? this : nullptr,
                  notOpened(path));
        return false;
    }
    QUrl url = QUrl::fromLocalFile(path);
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    m_page->setSource(url);
    return true;
}

void HelpWindow::bringUp()
{
    // A window manager that places new windows in a free corner would put
    // the help far from the window that asked for it: it opens centred on
    // that window (or on the screen), kept within the screen.
    if (!isVisible()) {
        const QWidget *asking = QApplication::activeWindow();
        const QScreen *screen = asking ? asking->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            const QPoint centre = asking && asking != this ? asking->frameGeometry().center() : area.center();
            QRect placed(QPoint(), frameGeometry().size());
            placed.moveCenter(centre);
            // right() is the last pixel inside, hence the + 1. On an area from 0 to 1919, a 760
            // wide window centred on 1800 would start at 1421; the limit is 1919 - 760 + 1 = 1160.
            // The outer max comes last, so a window wider than the area keeps its left edge in
            // view.
            placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() - placed.width() + 1)));
            placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() - placed.height() + 1)));
            move(placed.topLeft());
        }
    }
    show();
    raise();
    activateWindow();
}

bool HelpWindow::showContext(int context)
{
    if (!ensureLoaded())
        return false;
    if (!openPage(pageOfContext(context)))
        return false;
    // Tab numbers follow the order of the addTab calls in the constructor: 0 is the contents, 1
    // the keywords.
    m_tabs->setCurrentIndex(0);
    bringUp();
    return true;
}

bool HelpWindow::showContents()
{
    if (!ensureLoaded())
        return false;
    openPage(QStringLiteral("index.html"));
    m_tabs->setCurrentIndex(0);
    bringUp();
    return true;
}

bool HelpWindow::showSearch()
{
    if (!ensureLoaded())
        return false;
    // A page already being read stays; only an empty view gets the index page.
    if (m_page->source().isEmpty())
        openPage(QStringLiteral("index.html"));
    m_tabs->setCurrentIndex(1);
    bringUp();
    m_keywordEdit->setFocus();
    m_keywordEdit->selectAll();
    return true;
}

void HelpWindow::filterKeywords(const QString &text)
{
    // Like a help index: the first keyword beginning with the typed text is
    // brought into view and made current.
    for (int row = 0; row < m_keywordList->count(); ++row) {
        QListWidgetItem *item = m_keywordList->item(row);
        // An empty text matches the first row, so clearing the field goes back to the top. When
        // nothing matches, the current entry stays as it was.
        if (item->text().startsWith(text, Qt::CaseInsensitive)) {
            m_keywordList->setCurrentItem(item);
            m_keywordList->scrollToItem(item, QAbstractItemView::PositionAtTop);
            return;
        }
    }
}

void HelpWindow::openKeyword()
{
    const QListWidgetItem *item = m_keywordList->currentItem();
    if (!item)
        return;
    openPage(m_keywordPages.value(item->text()));
}

} // namespace gravlin

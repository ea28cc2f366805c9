#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTextBrowser;

namespace gravlin {

/// The program's help: HTML pages in the "help" folder beside the program,
/// shown with a contents page, a keyword search and one topic per window.
class HelpWindow : public QWidget {
    Q_OBJECT

public:
    /// Topic numbers the windows open.
    enum Context { MainWindowTopic = 2, ConditionTopic = 3, ResultListTopic = 4 };

    /// The one help window of the program, created on first use.
    static HelpWindow &instance();
    /// Closes the help window if it was ever opened.
    static void quit();

    /// The folder holding the help pages, ending in "/".
    void setHelpFolder(const QString &folder);
    QString helpFolder() const { return m_folder; }

    /// Shows the topic of a window; false (after telling the user) when the
    /// help pages are missing.
    bool showContext(int context);
    bool showContents();
    /// Shows the keyword list with the search field focused.
    bool showSearch();

    /// The page file a topic lives in.
    static QString pageOfContext(int context);

private:
    explicit HelpWindow(QWidget *parent = nullptr);

    bool ensureLoaded();
    /// Shows the window in front, centred on the asking window when it opens.
    void bringUp();
    bool openPage(const QString &page, const QString &anchor = {});
    void filterKeywords(const QString &text);
    void openKeyword();

    QString m_folder;
    QTabWidget *m_tabs = nullptr;
    QTextBrowser *m_contents = nullptr;
    QLineEdit *m_keywordEdit = nullptr;
    QListWidget *m_keywordList = nullptr;
    QTextBrowser *m_page = nullptr;
    QMap<QString, QString> m_keywordPages; // keyword -> page
    bool m_loaded = false;
};

} // namespace gravlin

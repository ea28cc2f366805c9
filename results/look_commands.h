#pragma once

#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QPoint;
class QUrl;
class QWidget;
struct TAFile;

namespace gravlin {

class ResultGridView;
class ResultSession;
class ViewCopies;

/// "開く" and "フォルダを開く" of the result list's pop-up menu: the file of
/// the row the pop-up is about, shown by the desktop's own application or
/// file manager before the user chooses. An archive entry is first taken
/// out into a copy of its own (ViewCopies). Nothing here changes a file of
/// the user's.
class LookCommands {
public:
    /// Puts the two commands at the top of @p popup, off until a pop-up
    /// shows over a row. Failures are told over @p window, which owns the
    /// commands; each URL goes to @p openUrl as it is when asked.
    LookCommands(ResultSession &session, ResultGridView &grid, QMenu &popup,
                 const std::function<bool(const QUrl &)> &openUrl, QWidget *window);
    ~LookCommands();
    LookCommands(const LookCommands &) = delete;
    LookCommands &operator=(const LookCommands &) = delete;

    QAction *openFileAction() const { return m_openFile; }
    QAction *openFolderAction() const { return m_openFolder; }

    /// Opens the file of the pop-up's row (an archive entry: a copy of it).
    void openFile();
    /// Opens the folder of the pop-up's row (an entry: of its archive).
    void openFolder();

    /// The copies of the archive entries opened so far. They stay until the
    /// object goes at the end of the program: a viewer may still read them.
    ViewCopies &viewCopies();

private:
    /// The row under the pop-up at @p at, or else the current row; the two
    /// commands are on only while there is one and no work runs.
    void rowRequested(const QPoint &at);
    /// The file the two commands act on; null when there is none.
    const TAFile *lookFile() const;
    /// Takes an archive entry out into a copy of its own (viewCopies), beside
    /// the windows' thread; says so and gives false when it cannot.
    bool extractForLook(const TAFile &entry, std::string &copy);
    /// Hands the URL of @p path (file-system bytes) to openUrl; says so when
    /// nothing opened it.
    void openLookPath(const std::string &path);

    ResultSession &m_session;
    ResultGridView &m_grid;
    const std::function<bool(const QUrl &)> &m_openUrl;
    QWidget *m_window;
    QAction *m_openFile = nullptr;
    QAction *m_openFolder = nullptr;
    /// The row the last pop-up was about; -1: none.
    int m_lookRow = -1;
    std::unique_ptr<ViewCopies> m_viewCopies;
};

} // namespace gravlin

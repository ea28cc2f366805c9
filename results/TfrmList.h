#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QMainWindow>

#include "results/grid_font.h"
#include "results/list_window_settings.h"
#include "results/settings_file.h"
#include "session/result_session.h"

namespace Ui {
class TfrmList;
}
class QAction;
class QFileDialog;
class QGroupBox;
class QMenu;
class QTimer;
class QToolBar;
class QUrl;
class TfrmCondition;
class TfrmSearch;

namespace gravlin {
class DestinationDialogs;
class FileListModel;
class GridColumns;
class GridHold;
class KeptResultCommands;
class ListStatusLine;
class LookCommands;
class PreviewPane;
class ReplaceCommands;
class ResultGridView;
class ViewCopies;
} // namespace gravlin

/// The result list window: a view of the result session (the found files,
/// the user's marks, every command on them), with the grid, the dialogs and
/// the message boxes. Shown modally by the search run with ShowModal; the
/// commands that work behind the progress window hide and show it without
/// ending the modal wait. While a work of the session runs, its commands are
/// off and, where the work changes the list, the grid reads nothing of it.
class TfrmList : public QMainWindow {
    Q_OBJECT

public:
    explicit TfrmList(QWidget *parent = nullptr);
    ~TfrmList() override;

    /// The result the window shows: the found files, the archiver, the
    /// abort flag, the one work that runs at a time.
    gravlin::ResultSession &session() { return m_session; }
    const gravlin::ResultSession &session() const { return m_session; }

    /// The progress window its long commands show, and the condition
    /// dialog its refinement asks.
    void setStandingWindows(TfrmSearch *progress, TfrmCondition *conditionDialog);

    /// Removes every marked file (after they were deleted or moved). The
    /// grid reads nothing of the list meanwhile and until AfterDelete shows
    /// it again.
    int DeleteTrue();
    /// Marks the files inside (or outside) the folders the condition names
    /// (by its selection mode), shows the marks and recounts.
    void AutoSelect(const gravlin::Condition &condition);

    /// Shows the window maximized and waits until it is closed.
    void ShowModal();

    /// Opens the kept result at @p path (the session's own store when it is
    /// that file) behind the progress window, shows it with its marks, and
    /// says in one box what the check against the disk dropped and found
    /// changed (over @p boxParent). False when nothing was opened (said so,
    /// and the list is as it was) or nothing is left in it.
    bool openKeptResult(const std::string &path, QWidget *boxParent);

    /// Empties the list and the grid as a new search starts, so that the
    /// last list and the grid's rows for it are given back before the scan.
    void dropListForSearch();
    /// Fills the grid from the list: clears every mark, recounts, and returns
    /// the total size of all files. Stops at once when the abort flag is set
    /// (then the marks of the files not reached stay and nothing is recounted).
    double SetDataTofrmList();
    /// Writes the number and total size of the marked files.
    void CountSelectFiles();
    /// Writes the number and total size of the found files.
    void showFoundTotals(double count, double bytes);
    /// Rewrites the marks of these rows from the list (after a change made
    /// directly on the list's Selected flags).
    void marksChanged(int firstRow, int lastRow);
    /// Gives column 5 the rest of the grid's width (less the content
    /// column's, when it shows).
    void FormResize();

    /// Switches compression off for the rest of the run (no archiver library).
    void disableCompression();
    bool compressionEnabled() const { return m_compressionEnabled; }
    /// Tick of "use &Trash".
    bool useTrash() const;

    /// The save dialog, one for the window's life (saving and compressing).
    QFileDialog *saveDialog();
    /// The folder dialog of copy and move, one for the window's life.
    QFileDialog *browseDialog();

    /// Deletes the marked entries behind the progress window and reports
    /// how many files and bytes went. The list itself is not changed.
    void Del();
    /// Shows the list again after entries left it, or, when none is left,
    /// says so and closes the window.
    void AfterDelete();

    gravlin::ResultGridView *ResultList() const { return m_grid; }
    gravlin::FileListModel *model() const { return m_model; }

    // Looking at a file before choosing ("開く", "フォルダを開く").
    /// Hands a file: URL to the desktop (QDesktopServices::openUrl, which
    /// runs xdg-open without a shell); false when nothing could open it.
    /// Tests set it to record the URLs instead of starting a program.
    std::function<bool(const QUrl &)> openUrl;
    /// The copies of the archive entries opened so far. They stay until the
    /// window goes at the end of the program: a viewer may still read them.
    gravlin::ViewCopies &viewCopies();
    /// The pane beside the grid that shows the current row ("プレビューを表示"
    /// in the Option menu); hidden until the user turns it on.
    gravlin::PreviewPane *previewPane() const { return m_preview; }
    QAction *showPreviewAction() const { return m_showPreview; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void ResultListSelectCell(const QModelIndex &cell);
    void ResetSelectClick();
    void SetSelectClick();
    void Timer1Timer();
    void spdCanClick();
    void spdFindClick();
    void spdSortClick();
    void spdSaveAsClick();
    void spdFontClick();
    void spdHelpClick();
    /// Asks how the file that stays is chosen (TfrmKeepChoice, opened on
    /// the choice remembered in the settings file), then marks every file
    /// of each content group but the one that choice keeps.
    void KeepOneOfEachClick();
    // Delete, copy, move and compress.
    void spdDelClick();
    void spdCopyClick();
    void spdMoveClick();
    void spdLhaClick();
    // Replacing the marked copies by a kept copy of their group.
    void ReplaceByHardLinkClick();
    void ReplaceBySharedCopyClick();
    // The kept results: a copy under a name, opening one, and comparing the
    // changed files again.
    void SaveResultAsClick();
    void OpenResultClick();
    void RecompareClick();

    // Looking at a file before choosing.
    void OpenFileClick();
    void OpenFolderClick();

private:
    /// The replace commands, in the File menu beside delete and in the
    /// pop-up menu.
    void createReplaceCommands();
    /// On while the list has content groups and marks and nothing runs.
    void enableReplaceCommands();
    /// Asks, replaces the marked files of content groups aside (the grid
    /// reads nothing meanwhile) and tells what became of them.
    void replaceMarkedFiles(gravlin::ReplaceMode mode);
    /// "結果に名前を付けて保存...", "結果を開く..." and "再比較" in the File
    /// menu, after the list's own save.
    void createKeptResultCommands();
    /// Shows the list with the marks it has and its totals (an opened or
    /// compared-again result).
    void showKeptList();

    void FormCreate();
    /// Shows the list as it is now and gives its total size; unless
    /// @p keepMarks, every mark is cleared first.
    double fillGrid(bool abortable, bool keepMarks = false);
    void FormShow();
    void FormHide();
    bool FormCloseQuery();
    void setAllMarks(bool selected);
    void showSelectionCounts(double count, double bytes);
    /// While a work of the session runs, the window's commands are off and
    /// the window cannot be closed; a work that changes the list holds the
    /// grid from it.
    void workStarting(gravlin::WorkEffect effect);
    void workEnded(gravlin::WorkEffect effect);
    void lockCommands(bool locked);
    /// Before the marked files go: when that would leave no file of some
    /// content groups, asks whether to go on. @return false to stop
    bool mayLoseEveryCopy();
    /// Shows or drops the content column as the model now has it, with its
    /// width, and offers the commands on content groups while there are any.
    void contentColumnChanged();
    /// Turns the commands on or off as the list and a running operation allow.
    void enableContentCommands();

    // Looking at a file before choosing.
    /// Puts "開く" and "フォルダを開く" at the top of the pop-up menu.
    void createLookCommands();
    /// Puts the preview pane beside the grid and its item into the Option
    /// menu; the pane follows the current row.
    void createPreviewPane();
    /// Has the pane show the current row (while it shows).
    void previewCurrentRow();

    TfrmSearch *m_progress = nullptr;
    TfrmCondition *m_conditionDialog = nullptr;
    /// Long work (rules, sort, file operations) runs beside the windows'
    /// thread, which stays live meanwhile.
    gravlin::ResultSession m_session;
    /// The settings as read at the start; what the window does not change
    /// is written back as it was read.
    gravlin::ListWindowSettings m_settings;

    std::unique_ptr<Ui::TfrmList> m_ui;
    gravlin::FileListModel *m_model = nullptr;
    gravlin::ResultGridView *m_grid = nullptr;
    /// The widths of the grid's columns.
    std::unique_ptr<gravlin::GridColumns> m_columns;
    /// Keeps the grid from the list while a work changes it.
    std::unique_ptr<gravlin::GridHold> m_gridHold;
    QGroupBox *m_gridGroup = nullptr;
    QToolBar *m_toolBar = nullptr;
    /// The counts, the space the marks free and the clock.
    std::unique_ptr<gravlin::ListStatusLine> m_status;
    QTimer *m_timer = nullptr;
    QMenu *m_popup = nullptr;
    /// The save dialog and the folder dialog of copy and move.
    std::unique_ptr<gravlin::DestinationDialogs> m_dialogs;
    /// The grid's font as the settings name it.
    gravlin::GridFont m_gridFont;

    QAction *m_cansel = nullptr;
    QAction *m_find = nullptr;
    QAction *m_sort = nullptr;
    QAction *m_saveAs = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_move = nullptr;
    QAction *m_delete = nullptr;
    QAction *m_compress = nullptr;
    QAction *m_fontAction = nullptr;
    QAction *m_help = nullptr;
    QAction *m_trash = nullptr;
    QAction *m_keepOne = nullptr;
    std::unique_ptr<gravlin::ReplaceCommands> m_replace;
    std::unique_ptr<gravlin::KeptResultCommands> m_keptResults;

    // Looking at a file before choosing.
    std::unique_ptr<gravlin::LookCommands> m_look;
    gravlin::PreviewPane *m_preview = nullptr;
    QAction *m_showPreview = nullptr;

    bool m_compressionEnabled = true;
    bool m_closing = false;
};

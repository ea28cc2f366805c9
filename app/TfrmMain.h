#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>

#include "common/progress.h"

namespace Ui {
class TfrmMain;
}
class TfrmCondition;
class QAction;
class TfrmList;
class TfrmSearch;
namespace gravlin {
class FolderPicker;
class ResultSession;
}

/// The main window: the folders to search, the two search options, and the
/// start of a search run.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

    /// The folders in the list, as byte paths, in list order.
    std::vector<std::string> searchFolders() const;
    /// Replaces the folder list (it keeps itself sorted).
    void setSearchFolders(const std::vector<std::string> &folders);
    /// The folder the tree reports, as a byte path; empty until one was chosen.
    const std::string &currentFolder() const;
    /// Makes the tree select a folder (as a user clicking it would).
    void selectFolderInTree(const QString &path);

    Ui::TfrmMain *ui() const { return m_ui.get(); }

    /// The windows a search run drives: the result list (whose session
    /// holds the found files and the abort flag), the progress window and
    /// the condition dialog.
    void setStandingWindows(TfrmList *list, TfrmSearch *progress, TfrmCondition *conditionDialog);
    /// Offers "前回の結果を開く" while the session's store holds a result.
    void enableOpenLast();

    /// Runs on every tick of a search run's folder scan (after each entry it
    /// lists), before the tick reads the abort flag; empty in the program.
    /// Tests use it to act at an exact point of a search (press abort once
    /// so many files are found).
    std::function<void()> scanObserver;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void FormCreate();
    void FormShow();
    void DirectoryListBox1Change();
    void Button1Click();
    void Button2Click();
    void SelectListDblClick();
    void CheckFindButton();
    void btOKClick();
    void btHelpClick();
    void mnuHelpClick();
    void SearchforHelpon1Click();
    void spdAboutClick();
    void btEndClick();
    /// "前回の結果を開く": the result kept in the last session, shown in the
    /// list window as after a search.
    void OpenLastResultClick();
    /// Option > 内容キャッシュを消去: asks, clears the session's content cache
    /// aside and tells how it went.
    void ClearContentCacheClick();

private:
    std::unique_ptr<Ui::TfrmMain> m_ui;
    // The folder tree, the folder it reports and the chosen folders.
    gravlin::FolderPicker *m_picker = nullptr;
    TfrmList *m_list = nullptr;
    /// The list window's session: the search runs on it.
    gravlin::ResultSession *m_session = nullptr;
    TfrmSearch *m_progress = nullptr;
    TfrmCondition *m_conditionDialog = nullptr;
    QAction *m_openLast = nullptr;
};

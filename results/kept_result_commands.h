#pragma once

#include <string>

class QAction;
class QMenu;
class QWidget;

namespace gravlin {

class ResultSession;
struct DiskCheck;
struct Recompared;
struct StoredResult;

/// The kept results of the list window's File menu: "結果に名前を付けて
/// 保存..." (a copy of the result under a name), "結果を開く..." (one saved
/// under a name) and "再比較" (the files that changed on disk compared
/// again): the commands, their small dialogs and what they tell.
class KeptResultCommands {
public:
    /// Puts the three commands into @p menu before @p before; their boxes
    /// and dialogs show over @p window, which owns the commands.
    KeptResultCommands(ResultSession &session, QMenu &menu, QAction *before, QWidget *window);

    QAction *saveAction() const { return m_saveResult; }
    QAction *openAction() const { return m_openResult; }
    QAction *recompareAction() const { return m_recompare; }
    /// On while no work runs; "再比較" only while some entry changed on disk.
    void enable();

    /// Asks for a name and saves a copy of the result under it; says so
    /// when it could not.
    void saveAs();
    /// Asks which result saved under a name to open: its file; empty when
    /// the user chose none, or there is none (said so).
    std::string chooseNamed();

    /// Says over @p boxParent why the open of @p path left the list as it
    /// was: false then, true when the result was loaded.
    static bool opened(const StoredResult &opened, const std::string &path, QWidget *boxParent);
    /// Tells what the check against the disk dropped and found changed; says
    /// so and gives false when nothing is left (@p left entries).
    static bool tellChecked(const DiskCheck &check, int left, QWidget *boxParent);
    /// Tells what comparing the changed files again gave.
    void tellRecompared(const Recompared &recompared);

private:
    ResultSession &m_session;
    QWidget *m_window;
    QAction *m_saveResult = nullptr;
    QAction *m_openResult = nullptr;
    QAction *m_recompare = nullptr;
};

} // namespace gravlin

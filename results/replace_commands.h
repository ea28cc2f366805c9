#pragma once

#include <functional>

#include "fileops/link_replace.h"

class QAction;
class QMenu;
class QWidget;

namespace gravlin {

/// "ハードリンクに置き換え" and "共有コピーに置き換え": the two commands, in the
/// File menu beside delete and in the pop-up menu, the question before the
/// marked copies are replaced by a kept copy of their group, and the report
/// of what became of them.
class ReplaceCommands {
public:
    /// Puts the commands, off, into @p fileMenu before @p before and at the
    /// end of @p popup; their boxes show over @p window, which owns them.
    ReplaceCommands(QMenu &fileMenu, QAction *before, QMenu &popup, QWidget *window);

    QAction *hardLinkAction() const { return m_hardLink; }
    QAction *sharedCopyAction() const { return m_sharedCopy; }
    void enable(bool on);

    /// Asks before @p marked files of content groups are replaced by
    /// @p mode: true to go on. Says so instead of asking when there is none,
    /// or when @p sharing says no file system of theirs can share data
    /// (asked only for a shared copy).
    bool ask(ReplaceMode mode, int marked, const std::function<DataSharing()> &sharing);
    /// Tells what became of the marked files.
    void tell(const ReplaceResult &result);

private:
    QWidget *m_window;
    QAction *m_hardLink = nullptr;
    QAction *m_sharedCopy = nullptr;
};

} // namespace gravlin

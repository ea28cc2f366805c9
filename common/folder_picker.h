#pragma once

#include <string>
#include <vector>

#include <QObject>
#include <QString>

class QFileSystemModel;
class QLabel;
class QListWidget;
class QTreeView;
class QWidget;

namespace gravlin {

/// A folder's byte path as the windows show it: decoded by the file name
/// coding.
QString displayPath(const std::string &bytes);

/// The folder picker of the main window and of the condition dialog: a tree
/// of every folder from the root down (hidden ones too, loaded a level at a
/// time as the user opens it), a label showing the folder the tree reports,
/// and a list of chosen folders kept in alphabetical order without regard to
/// case, by the user's locale, as a sorted list box keeps it. Folders are
/// byte paths; the list shows them decoded by the file name coding.
///
/// It lives as long as its window (a child of it) and only drives the
/// window's own widgets; what adding and removing mean beyond that (the
/// closing "/", duplicates, the search button) is the window's business.
class FolderPicker : public QObject {
public:
    /// @param window  the window that holds the widgets (and the picker);
    ///                the boxes the picker shows belong to it
    /// The window calls followTree() when the tree reports another current
    /// item (its own slot, which does what else the window needs).
    FolderPicker(QWidget *window, QTreeView *tree, QLabel *current, QListWidget *list);

    /// The folder the tree reports, as a byte path; empty until one was
    /// chosen. A tree item without a folder keeps the last folder.
    const std::string &currentFolder() const { return m_currentFolder; }
    /// Takes the tree's current folder and shows it in the label.
    /// A tree item without a folder keeps the last folder shown.
    void followTree();
    /// Makes the tree select a folder (as a user clicking it would).
    void selectFolderInTree(const QString &path);

    /// Puts a folder into the list at its place in the order; an entry goes
    /// after those that sort equal to it.
    void addSorted(const std::string &folder);
    /// The chosen folders, in list order.
    std::vector<std::string> folders() const;
    /// Empties the list, then adds each folder in its place.
    void setFolders(const std::vector<std::string> &folders);
    /// Removes every entry that names the same folder as an earlier one,
    /// letters a-z and A-Z alike; the first of each kind stays where it is.
    void removeDuplicates();
    /// Removes the list's current entry when it is selected.
    void removeSelected();
    /// Shows the list's current entry, when it is selected, in a plain box.
    void showSelected();

private:
    QWidget *m_window;
    QTreeView *m_tree;
    QLabel *m_current;
    QListWidget *m_list;
    QFileSystemModel *m_model;
    std::string m_currentFolder;
};

} // namespace gravlin

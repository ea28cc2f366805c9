/*
 * Drives a folder tree, a label and a list so that they agree on byte paths. The tree's current
 * item is encoded to bytes, kept, and decoded again for the label. Chosen folders live in the list
 * widget itself, each entry holding its bytes under kFolderRole beside the decoded text, so there
 * is no second copy to keep in step. Sorting goes by the text, while reading back and finding
 * duplicates go by the bytes.
 */
#include "common/folder_picker.h"

#include <unordered_set>

#include <QCollator>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QListWidget>
#include <QTreeView>

#include "common/message_dialog.h"
#include "common/names.h"

namespace gravlin {

namespace {

// The byte path an entry of the list stands for.
constexpr int kFolderRole = Qt::UserRole + 1;

std::string entryFolder(const QListWidgetItem *item)
{
    return item->data(kFolderRole).toByteArray().toStdString();
}

} // namespace

QString displayPath(const std::string &bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

FolderPicker::FolderPicker(QWidget *window, QTreeView *tree, QLabel *current, QListWidget *list)
    : QObject(window)
    , m_window(window)
    , m_tree(tree)
    , m_current(current)
    , m_list(list)
    , m_model(new QFileSystemModel(this))
{
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
    m_model->setReadOnly(true);
    m_model->setRootPath(QStringLiteral("/"));
    m_tree->setModel(m_model);
    // Column 0 holds the folder names; the model's further columns stay out of sight.
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    m_tree->expand(m_model->index(QStringLiteral("/")));
}

void FolderPicker::followTree()
{
    const QModelIndex current = m_tree->currentIndex();
    if (current.isValid()) {
        const QString path = m_model->filePath(current);
        if (!path.isEmpty())
            m_currentFolder = QFile::encodeName(path).toStdString();
    }
    // The label is rewritten even when the tree item gave no folder, and then shows the one kept.
    m_current->setText(displayPath(m_currentFolder));
}

void FolderPicker::selectFolderInTree(const QString &path)
{
    const QModelIndex index = m_model->index(path);
    m_tree->setCurrentIndex(index);
    m_tree->scrollTo(index);
}

void FolderPicker::addSorted(const std::string &folder)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const QString text = displayPath(folder);
    int row = 0;
    // Relies on the list being sorted already. With "Docs" and "music" listed, "docs" passes the
    // equal "Docs", stops at "music" and goes in at row 1.
    while (row < m_list->count() && collator.compare(m_list->item(row)->text(), text) <= 0)
        ++row;
    auto *item = new QListWidgetItem(text);
    item->setData(kFolderRole, QByteArray::fromStdString(folder));
    m_list->insertItem(row, item);
}

std::vector<std::string> FolderPicker::folders() const
{
    std::vector<std::string> folders;
    for (int row = 0; row < m_list->count(); ++row)
        folders.push_back(entryFolder(m_list->item(row)));
    return folders;
}

void FolderPicker::setFolders(const std::vector<std::string> &folders)
{
    m_list->clear();
    for (const std::string &folder : folders)
        addSorted(folder);
}

void FolderPicker::removeDuplicates()
{
    std::unordered_set<std::string> seen;
    // The row advances only past a kept entry: taking one out moves the next into the same row.
    // takeItem hands over ownership, hence the delete.
    for (int row = 0; row < m_list->count();) {
        if (seen.insert(foldedAscii(entryFolder(m_list->item(row)))).second)
            ++row;
        else
            delete m_list->takeItem(row);
    }
}

void FolderPicker::removeSelected()
{
    QListWidgetItem *item = m_list->currentItem();
    // The current entry need not be selected, so both are checked. Deleting an item also takes it
    // out of its list.
    if (item && item->isSelected())
        delete item;
}

void FolderPicker::showSelected()
{
    const QListWidgetItem *item = m_list->currentItem();
    if (!item || !item->isSelected())
        return;
    showPlainMessage(m_window, item->text());
}

} // namespace gravlin

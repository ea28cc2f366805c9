#pragma once

#include <QAbstractTableModel>

class TFile;

namespace gravlin {

/// The result grid's model: reads the found-file list directly, so a list of
/// a million files shows at once. The mark column shows " >>" exactly when
/// the file's Selected flag is set. The column "同一内容" (each file's
/// content group, empty for none) is there only while the list comes from a
/// condition with a content rule.
class FileListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { MarkColumn, NameColumn, SizeColumn, DateColumn, TimeColumn, PathColumn, ContentColumn, ColumnCount };

    explicit FileListModel(const TFile &list, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    /// The list changed as a whole (filled, sorted, narrowed); the content
    /// column comes or goes with the list's content groups.
    void reload();
    /// The list was emptied: the grid drops its rows (its header keeps a few
    /// bytes per row, megabytes for a million) and keeps its columns.
    void listEmptied();
    /// Whether the content column is shown.
    bool showsContent() const { return m_columns > ContentColumn; }
    /// The marks of these rows changed.
    void marksChanged(int firstRow, int lastRow);
    /// While a work changes the list on another thread: the model reads
    /// nothing of it, rowCount() gives the count it had when first held and
    /// data() is empty (holding a held list changes nothing). Released, a
    /// count that changed meanwhile resets the model; reload() ends the hold
    /// too.
    void holdList();
    void releaseList();
    bool listHeld() const { return m_held; }

    /// The mark column: " >>" for a marked file; a file changed since its
    /// comparison (TAFile::ChangedOnDisk) shows " *", ">>*" when marked
    /// (as narrow as " >>", so that the column's width holds it whole).
    static QString markText(bool selected, bool changed = false);

    /// The widest texts a column's cells can show in the current locale: a
    /// size of twelve digits with its group separators, a date of each
    /// month, a time of the hours that give the longest texts, a content
    /// group of six digits. Empty for the columns without a bound (names,
    /// paths) and the mark column.
    static QStringList widestTexts(Column column);

private:
    const TFile &m_list;
    int m_columns = ContentColumn;
    bool m_held = false;
    int m_heldRows = 0;
};

} // namespace gravlin

#pragma once

#include <QAbstractTableModel>
#include <QBrush>

#include <cstdint>
#include <vector>

class TFile;

namespace gravlin {

/// The result grid's model: reads the found-file list directly, so a list of
/// a million files shows at once. The mark column shows " >>" exactly when
/// the file's Selected flag is set. The column "同一内容" (each file's
/// content group, empty for none) is there only while the list comes from a
/// condition with a content rule; then each run of rows of one group shares
/// a background band (Qt::BackgroundRole, bandBrush), the two bands in turn
/// from run to run, whatever the list is sorted by; rows of no group have
/// none.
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

    /// The band of a row of a content group: 0 for the first run of rows of
    /// one group, 1 for the next, and so on alternating; -1 for a row of no
    /// group, or while the list has no content groups.
    int bandOf(int row) const;
    /// The background of a band: the palette's Base tinted with its
    /// Highlight for band 0, 2, ..., its AlternateBase for band 1, 3, ...
    static QBrush bandBrush(int band);

private:
    /// Works out the bands of every row from the list as it is now.
    void findBands();

    const TFile &m_list;
    int m_columns = ContentColumn;
    bool m_held = false;
    int m_heldRows = 0;
    /// Per row: 0 no group, 1 or 2 the band (see bandOf); empty without
    /// content groups.
    std::vector<uint8_t> m_bands;
};

} // namespace gravlin

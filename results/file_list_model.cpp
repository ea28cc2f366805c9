/*
 * Serves the found-file list to a table view without copying it: each cell is formatted from the
 * list when the view asks. Beside the reference the model keeps only the column count, one band
 * byte per row and the hold state. Code that changes the list calls reload() afterwards, which
 * rebuilds the bands inside a model reset. A change made on another thread goes between holdList()
 * and releaseList(), during which the list is not read.
 */
#include "results/file_list_model.h"

#include <QBrush>
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>

#include "common/display_format.h"
#include "common/dos_time.h"
#include "search/found_file_list.h"

namespace gravlin {

// Only the reference is kept, so the list must outlive the model. The bands stay empty until
// reload() or another reset works them out.
FileListModel::FileListModel(const TFile &list, QObject *parent)
    : QAbstractTableModel(parent)
    , m_list(list)
{
}

int FileListModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    if (parent.isValid())
        return 0;
    return m_held ? m_heldRows : m_list.Count();
}

int FileListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

QString FileListModel::markText(bool selected, bool changed)
{
    if (changed)
        return selected ? QStringLiteral(">>*") : QStringLiteral(" *");
    return selected ? QStringLiteral(" >>") : QString();
}

QVariant FileListModel::data(const QModelIndex &index, int role) const
{
    // The hold is tested first, so that not even Count() is read while another thread changes the
    // list. The row test covers a view that still asks for old rows after the list shrank and
    // before the reset.
    if (m_held || !index.isValid() || index.row() >= m_list.Count())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role == Qt::BackgroundRole) {
        const int band = bandOf(index.row());
        // An empty value leaves the row the view's own background.
        if (band < 0)
            return {};
        return bandBrush(band);
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    const TAFile &file = m_list.Items(index.row());
    switch (index.column()) {
    case MarkColumn:
        return markText(file.Selected, file.ChangedOnDisk);
    case NameColumn:
        return QFile::decodeName(QByteArray::fromStdString(file.Name));
    case SizeColumn:
        return QLocale().toString(static_cast<qlonglong>(file.Size));
    case DateColumn:
        return formatDosDate(file.Date);
    case TimeColumn:
        return formatDosTime(file.Date);
    case PathColumn:
        return QFile::decodeName(QByteArray::fromStdString(file.Path));
    case ContentColumn:
        // As the saved lists write it.
        return file.ContentGroup != 0 ? QString::number(file.ContentGroup) : QString();
    default:
        return {};
    }
}

QStringList FileListModel::widestTexts(Column column)
{
    QStringList texts;
    switch (column) {
    case SizeColumn:
        texts << QLocale().toString(Q_INT64_C(999999999999));
        break;
    case DateColumn:
        // Month names and one- or two-digit fields differ in width.
        for (int month = 1; month <= 12; ++month)
            texts << formatDosDate(packDosDateTime({2088, month, 28, 0, 0, 0}));
        break;
    case TimeColumn:
        // Morning and afternoon, one- and two-digit hours of 12-hour clocks.
        for (const int hour : {0, 10, 11, 12, 22, 23})
            texts << formatDosTime(packDosDateTime({2088, 8, 28, hour, 58, 58}));
        break;
    case ContentColumn:
        texts << QStringLiteral("888888");
        break;
    default:
        break;
    }
    return texts;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    // Indexed by section, so the titles must stay in the order of the Column enum.
    static const char *titles[] = {"Mark", "File Name", "Size", "Date", "Time", "Path / LZH", kContentColumnTitle};
    return section >= 0 && section < m_columns ? QString::fromUtf8(titles[section]) : QVariant();
}

Qt::ItemFlags FileListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void FileListModel::reload()
{
    beginResetModel();
    m_held = false;
    // Set within the reset, so the view never sees rows and columns that disagree: seven columns
    // with content groups, six without.
    m_columns = m_list.HasContentGroups ? ColumnCount : ContentColumn;
    findBands();
    endResetModel();
}

void FileListModel::listEmptied()
{
    // A held model keeps its rows here; releaseList() compares the counts later and resets if they
    // differ.
    if (m_held)
        return;
    beginResetModel();
    findBands();
    endResetModel();
}

void FileListModel::findBands()
{
    if (!m_list.HasContentGroups) {
        // Swapping with an empty vector gives the memory back, which clear() would not.
        std::vector<uint8_t>().swap(m_bands);
        return;
    }
    m_bands.clear();
    // One pass: a band begins where a row of a group follows a row of
    // another group or of none.
    m_bands.reserve(static_cast<std::size_t>(m_list.Count()));
    uint32_t previous = 0;
    // Starting at 2 makes the first run 1. Groups 5 5 0 5 7 give 1 1 0 2 1: the row without a
    // group ends the run, so the second run of 5 changes band.
    uint8_t band = 2;
    for (const TAFile &file : m_list) {
        if (file.ContentGroup != 0 && file.ContentGroup != previous)
            band = band == 1 ? 2 : 1;
        m_bands.push_back(file.ContentGroup == 0 ? 0 : band);
        previous = file.ContentGroup;
    }
}

QBrush FileListModel::bandBrush(int band)
{
    // Styles keep AlternateBase within a few steps of Base (247 against 255
    // in Fusion), too close to tell groups apart: the first band of each two
    // is Base tinted with the highlight's colour, the second AlternateBase.
    const QPalette palette = QGuiApplication::palette();
    if (band % 2 != 0)
        return palette.brush(QPalette::AlternateBase);
    const QColor base = palette.color(QPalette::Base);
    const QColor tint = palette.color(QPalette::Highlight);
    constexpr double kTint = 0.16;
    // Each channel moves 16 percent of the way to the highlight: from 255 towards 0 gives 214.
    const auto mix = [&](double from, double to) { return qRound(from + (to - from) * kTint); };
    return QColor(mix(base.red(), tint.red()), mix(base.green(), tint.green()), mix(base.blue(), tint.blue()));
}

int FileListModel::bandOf(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_bands.size() || m_bands[static_cast<std::size_t>(row)] == 0)
        return -1;
    // Stored 1 and 2 become bands 0 and 1.
    return m_bands[static_cast<std::size_t>(row)] - 1;
}

void FileListModel::holdList()
{
    // The count kept is the one the grid knows.
    if (m_held)
        return;
    // Counted before the hold starts, so this must run before the other thread touches the list.
    m_heldRows = m_list.Count();
    m_held = true;
}

void FileListModel::releaseList()
{
    if (!m_held)
        return;
    // Cleared before the reset, so that rowCount() answers with the list's new count. With an
    // equal count nothing is reset, and reordered rows need reload().
    m_held = false;
    // The grid must not keep rows the list no longer has.
    if (m_list.Count() != m_heldRows) {
        beginResetModel();
        findBands();
        endResetModel();
    }
}

void FileListModel::marksChanged(int firstRow, int lastRow)
{
    // An empty range, such as 0 to -1 for an empty list, tells the view nothing.
    if (firstRow > lastRow)
        return;
    emit dataChanged(index(firstRow, MarkColumn), index(lastRow, MarkColumn), {Qt::DisplayRole});
}

} // namespace gravlin

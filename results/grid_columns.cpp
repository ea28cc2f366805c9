#include "results/grid_columns.h"

#include <algorithm>

#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QTimer>

#include "results/file_list_model.h"
#include "results/result_grid_view.h"

namespace gravlin {

namespace {

constexpr int kColumnsWithWidth = 5;
constexpr int kGridMargin = 8;
// The name column, fitted to its longest names, takes at most this share (in
// percent) of the grid.
constexpr int kNameColumnShare = 30;

} // namespace

GridColumns::GridColumns(ResultGridView &grid, const FileListModel &model)
    : m_grid(grid)
    , m_model(model)
{
    m_grid.installEventFilter(this);
    m_grid.horizontalHeader()->viewport()->installEventFilter(this);
    m_grid.viewport()->installEventFilter(this);
}

bool GridColumns::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_grid && event->type() == QEvent::Resize) {
        spread();
    } else if (event->type() == QEvent::MouseButtonRelease
               && (watched == m_grid.horizontalHeader()->viewport() || watched == m_grid.viewport())) {
        // A column border dragged by the user: column 5 follows on release.
        QTimer::singleShot(0, this, &GridColumns::spread);
    }
    return QObject::eventFilter(watched, event);
}

void GridColumns::read(const ListSettings &settings)
{
    m_contentWidth = settings.contentColumnWidth;
    for (int column = 0; column < kColumnsWithWidth; ++column) {
        int width = settings.columnWidths[static_cast<std::size_t>(column)];
        if (column == FileListModel::NameColumn) {
            m_nameFits = width == kFittingWidth;
            if (m_nameFits)
                continue; // fitted to the names once there are some
        }
        if (width == kFittingWidth) {
            const auto which = static_cast<FileListModel::Column>(column);
            width = m_grid.widthShowingWhole(column, FileListModel::widestTexts(which));
        }
        m_grid.horizontalHeader()->resizeSection(column, width);
    }
}

void GridColumns::write(ListSettings &settings) const
{
    for (int column = 0; column < kColumnsWithWidth; ++column)
        settings.columnWidths[static_cast<std::size_t>(column)] = m_grid.horizontalHeader()->sectionSize(column);
    // A fitted name column is fitted again next time, to the names shown then.
    if (nameColumnFits())
        settings.columnWidths[FileListModel::NameColumn] = kFittingWidth;
    settings.contentColumnWidth = m_model.showsContent()
        ? m_grid.horizontalHeader()->sectionSize(FileListModel::ContentColumn)
        : m_contentWidth;
}

void GridColumns::namesMeasured(const std::vector<std::string> &widest)
{
    m_widestNames.clear();
    for (const std::string &name : widest)
        m_widestNames << QFile::decodeName(QByteArray::fromStdString(name));
}

void GridColumns::keepContentWidth()
{
    if (m_model.showsContent())
        m_contentWidth = m_grid.horizontalHeader()->sectionSize(FileListModel::ContentColumn);
}

void GridColumns::showContentColumn()
{
    if (!m_model.showsContent())
        return;
    const int column = FileListModel::ContentColumn;
    if (m_contentWidth == kFittingWidth)
        m_contentWidth =
            m_grid.widthShowingWhole(column, FileListModel::widestTexts(FileListModel::ContentColumn));
    m_grid.horizontalHeader()->resizeSection(column, m_contentWidth);
}

void GridColumns::spread()
{
    fitNameColumn();
    QHeaderView *header = m_grid.horizontalHeader();
    int used = 0;
    for (int column = 0; column < kColumnsWithWidth; ++column)
        used += header->sectionSize(column);
    if (m_model.showsContent())
        used += header->sectionSize(FileListModel::ContentColumn);
    const int rest = m_grid.viewport()->width() - used - kGridMargin;
    header->resizeSection(FileListModel::PathColumn, std::max(rest, header->minimumSectionSize()));
}

bool GridColumns::nameColumnFits() const
{
    // A width other than the one last fitted was set by the user (a dragged
    // border, a double click on it).
    return m_nameFits
        && (m_fittedNameWidth == 0
            || m_grid.horizontalHeader()->sectionSize(FileListModel::NameColumn) == m_fittedNameWidth);
}

void GridColumns::fitNameColumn()
{
    m_nameFits = nameColumnFits();
    if (!m_nameFits)
        return;
    const int column = FileListModel::NameColumn;
    // The title shows whole in any case; the names as far as the share goes.
    const int title = m_grid.widthShowingWhole(column, {});
    const int names = m_grid.widthShowingWhole(column, m_widestNames);
    const int share = m_grid.viewport()->width() * kNameColumnShare / 100;
    m_fittedNameWidth = std::max(title, std::min(names, share));
    m_grid.horizontalHeader()->resizeSection(column, m_fittedNameWidth);
}

} // namespace gravlin

#include "results/result_grid_view.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>

#include "results/messages.h"

namespace gravlin {

ResultGridView::ResultGridView(QWidget *parent)
    : QTableView(parent)
{
}

void ResultGridView::setUpForResults(QAbstractItemModel *model)
{
    setObjectName(QStringLiteral("ResultList"));
    setAccessibleName(QString::fromUtf8(results_messages::kResultGridName));
    setModel(model);
    setShowGrid(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setWordWrap(false);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setMinimumSectionSize(8);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

void ResultGridView::renewRowHeader()
{
    const QHeaderView *old = verticalHeader();
    auto *fresh = new QHeaderView(Qt::Vertical, this);
    fresh->setSectionsClickable(old->sectionsClickable());
    fresh->setHighlightSections(old->highlightSections());
    fresh->setMinimumSectionSize(old->minimumSectionSize());
    fresh->setDefaultSectionSize(old->defaultSectionSize());
    fresh->setHidden(old->isHidden());
    // The grid deletes the old header.
    setVerticalHeader(fresh);
}

int ResultGridView::widthShowingWhole(int column, const QStringList &texts) const
{
    // Measured as the grid's item delegate measures a cell, plus the grid
    // line, which is what the view itself asks of a column.
    QStyleOptionViewItem option;
    option.initFrom(this);
    option.font = font();
    option.fontMetrics = QFontMetrics(font());
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    int width = 0;
    for (const QString &text : texts) {
        option.text = text;
        width = std::max(width, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width());
    }
    if (showGrid())
        width += 1;
    if (model()) {
        const QHeaderView *header = horizontalHeader();
        QStyleOptionHeader title;
        title.initFrom(header);
        title.section = column;
        title.text = model()->headerData(column, Qt::Horizontal).toString();
        title.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        width = std::max(width, header->style()->sizeFromContents(QStyle::CT_HeaderSection, &title, QSize(), header).width());
    }
    return width;
}

void ResultGridView::mousePressEvent(QMouseEvent *event)
{
    // The press moves the current cell too; that move must not count twice.
    m_quiet = true;
    QTableView::mousePressEvent(event);
    m_quiet = false;
    if (event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid())
            emit cellSelected(index);
    }
}

void ResultGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (!m_quiet && current.isValid())
        emit cellSelected(current);
}

void ResultGridView::focusInEvent(QFocusEvent *event)
{
    // Taking the focus makes the first cell current when none is; that is no
    // choice of the user's and must not mark a file.
    m_quiet = true;
    QTableView::focusInEvent(event);
    m_quiet = false;
}

} // namespace gravlin

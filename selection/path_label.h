#pragma once

#include <QLabel>
#include <QPainter>
#include <QStyle>

namespace gravlin {

/// A label for a folder path: a long path is shown with its middle left out,
/// so both the start and the folder's own name stay readable. The label's
/// text is always the whole path.
class PathLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
        style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shown,
                              foregroundRole());
    }
};

} // namespace gravlin

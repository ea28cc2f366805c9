#include "common/title_room.h"

#include <algorithm>

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QSpacerItem>
#include <QString>
#include <QWidget>

namespace gravlin {

int titleBarWidth(const QString &title)
{
    // Qt puts the program's name after every title it hands to the window
    // manager, which cuts the middle out of a title that has no room
    // ("ソート…ravlin").
    QString shown = title;
    const QString program = QGuiApplication::applicationDisplayName();
    if (!program.isEmpty() && !shown.endsWith(program))
        shown += (shown.isEmpty() ? QString() : QStringLiteral(" \u2014 ")) + program;
    const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
    // The icon and three buttons with their gaps, a line's height each at
    // least, and the bar's borders.
    return metrics.horizontalAdvance(shown) + 8 * metrics.height();
}

void keepTitleWhole(QWidget &window)
{
    const int wanted = titleBarWidth(window.windowTitle());
    // An empty item takes no spacing of its own; its width is the least the
    // layout gives the window.
    auto *room = new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (auto *grid = qobject_cast<QGridLayout *>(window.layout())) {
        grid->addItem(room, grid->rowCount(), 0, 1, grid->columnCount());
        return;
    }
    if (auto *box = qobject_cast<QBoxLayout *>(window.layout())) {
        box->addItem(room);
        return;
    }
    delete room;
    window.setMinimumWidth(std::max(window.minimumWidth(), wanted));
    if (window.width() < wanted)
        window.resize(wanted, window.height());
}

} // namespace gravlin

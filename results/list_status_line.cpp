#include "results/list_status_line.h"

#include <functional>
#include <optional>

#include <QDateTime>
#include <QLabel>
#include <QStatusBar>

#include "common/display_format.h"
#include "common/latest_aside.h"
#include "results/messages.h"
#include "selection/freed_space.h"
#include "selection/group_order.h"
#include "session/result_session.h"

namespace gravlin {

ListStatusLine::ListStatusLine(ResultSession &session, const CountLabels &labels, QStatusBar &statusBar,
                               QWidget *window)
    : m_session(session)
    , m_labels(labels)
{
    // The clock fills the status bar.
    m_clock = new QLabel;
    m_clock->setObjectName(QStringLiteral("PrtNow"));
    m_clock->setAccessibleDescription(QStringLiteral("PrtNow"));
    statusBar.addWidget(m_clock, 1);
    m_lblGroups = new QLabel;
    m_lblGroups->setObjectName(QStringLiteral("lblGroupCount"));
    statusBar.addPermanentWidget(m_lblGroups);
    m_lblGroups->hide();
    m_lblFreedSpace = new QLabel;
    m_lblFreedSpace->setObjectName(QStringLiteral("lblFreedSpace"));
    statusBar.addPermanentWidget(m_lblFreedSpace);
    m_freedSpace = std::make_unique<LatestAside>(window);
}

ListStatusLine::~ListStatusLine() = default;

void ListStatusLine::showFound(double count, double bytes)
{
    m_labels.foundNumber->setText(formatWholeNumber(count));
    m_labels.foundSize->setText(formatByteTotal(bytes));
    const TFile &list = m_session.list();
    if (list.HasContentGroups)
        m_lblGroups->setText(results_messages::contentGroupCount(countContentGroups(list)));
    m_lblGroups->setVisible(list.HasContentGroups);
}

void ListStatusLine::showMarked(double count, double bytes)
{
    m_labels.markedNumber->setText(formatWholeNumber(count));
    m_labels.markedSize->setText(formatByteTotal(bytes));
    m_anyMarked = count > 0;
    showFreedSpace();
}

void ListStatusLine::showFreedSpace()
{
    // The count looks at every marked file on disk (100,000 marks take a
    // good part of a second): it runs aside, on the marks as they are now,
    // and an answer shows only while the marks have not changed since.
    m_lblFreedSpace->setText(results_messages::freedByDeletePending());
    m_freedSpace->ask([this, marked = m_session.marked()](const Tick &stillWanted) {
        const std::optional<FreedSpace> freed = countFreedSpace(marked.files(), stillWanted);
        std::function<void()> show;
        if (freed)
            show = [this, bytes = static_cast<double>(freed->bytes)] {
                m_lblFreedSpace->setText(results_messages::freedByDelete(bytes));
            };
        return show;
    });
}

void ListStatusLine::showTime()
{
    // Two-digit year, month and day, and hours and minutes, with the
    // locale's separators.
    const QDateTime now = QDateTime::currentDateTime();
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    m_clock->setText(QStringLiteral("Today = ") + clockDay(now.date()) + QStringLiteral(" , Time = ")
                     + two(now.time().hour()) + timeSeparator() + two(now.time().minute()));
}

} // namespace gravlin

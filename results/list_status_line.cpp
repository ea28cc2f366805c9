#include "results/list_status_line.h"

#include <functional>
#include <optional>

#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QStatusBar>
#include <QTime>

#include "common/display_format.h"
#include "common/latest_aside.h"
#include "results/messages.h"
#include "selection/freed_space.h"
#include "selection/group_order.h"
#include "session/result_session.h"

namespace gravlin {

namespace {

// The first character of a format that is no letter of a date or time field:
// the locale's separator ("/" in 1996/09/15, "." in 15.09.96).
QString separatorOf(const QString &format, const QString &fallback)
{
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && !c.isLetter() && !c.isSpace())
            return QString(c);
    }
    return fallback;
}

} // namespace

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
    // The day in the same form as the grid's Date column.
    const QLocale locale;
    const QString timeSeparator = separatorOf(locale.timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
    const QTime now = QTime::currentTime();
    const auto two = [](int value) { return QStringLiteral("%1").arg(value % 100, 2, 10, QLatin1Char('0')); };
    m_clock->setText(QStringLiteral("Today = ") + locale.toString(QDate::currentDate(), shortDateFormat())
                     + QStringLiteral(" , Time = ") + two(now.hour()) + timeSeparator + two(now.minute()));
}

} // namespace gravlin

#include "results/TfrmOperationProgress.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "common/buttonless_frame.h"
#include "common/message_dialog.h"
#include "fileops/file_operations.h"
#include "fileops/messages.h"
#include "fileops/operation_progress.h"

namespace {
constexpr int kWidth = 420;
// Room between the window and a narrower window it sits below (the
// progress window of a delete).
constexpr int kGapBelowParent = 8;
} // namespace

TfrmOperationProgress::TfrmOperationProgress(gravlin::FileOperation operation,
                                             const gravlin::OperationProgress &progress, QWidget *parent)
    : QDialog(parent)
    , m_progress(progress)
{
    setObjectName(QStringLiteral("frmOperationProgress"));
    // No close box and no system menu, as the progress window of a search.
    gravlin::useButtonlessFrame(*this);
    setWindowModality(Qt::NonModal);
    // It tells, it takes nothing: the keyboard stays where it was.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(gravlin::messages::progressTitle(operation));

    m_file = new QLabel(this);
    m_file->setObjectName(QStringLiteral("lblFile"));
    m_file->setTextFormat(Qt::PlainText);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(windowTitle());
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lblCount"));
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_file);
    layout->addWidget(m_bar);
    layout->addWidget(m_count);
    setFixedWidth(kWidth);
    setFixedHeight(sizeHint().height());
    // The file's line is cut to the label's width before the first showing.
    layout->activate();

    m_running.start();
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &TfrmOperationProgress::refresh);
    m_timer->start();
}

TfrmOperationProgress::~TfrmOperationProgress() = default;

void TfrmOperationProgress::refresh()
{
    if (isVisible()) {
        showProgress();
        return;
    }
    if (m_running.elapsed() < kShowAfterMs)
        return;
    // Filled before it shows: never a frame of an empty window.
    showProgress();
    show();
}

void TfrmOperationProgress::showProgress()
{
    const gravlin::OperationProgress::Snapshot now = m_progress.snapshot();
    if (now.done != m_shownDone || now.total != m_shownTotal) {
        m_shownDone = now.done;
        m_shownTotal = now.total;
        m_bar->setRange(0, std::max(now.total, 1));
        m_bar->setValue(now.done);
        m_count->setText(gravlin::messages::progressCount(now.done, now.total));
    }
    if (now.file != m_shownFile) {
        m_shownFile = now.file;
        // A long path keeps both its beginning and its name.
        const QString file = gravlin::messages::shownFileName(now.file);
        m_file->setText(m_file->fontMetrics().elidedText(file, Qt::ElideMiddle, m_file->contentsRect().width()));
        m_file->setToolTip(file);
    }
}

void TfrmOperationProgress::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    placeOverParent();
}

void TfrmOperationProgress::placeOverParent()
{
    const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner || !owner->isVisible())
        return;
    const QRect over = owner->frameGeometry();
    const QPoint centre = over.center();
    if (over.width() > frameGeometry().width()) {
        move(centre - rect().center());
        return;
    }
    // Before its first mapping the window's own frame is not known and the
    // position given is its inside's: the owner's title bar, drawn by the
    // same window manager, stands for the one it will get.
    const int ownTitleBar = geometry().top() - frameGeometry().top();
    const int titleBar = ownTitleBar > 0 ? 0 : owner->geometry().top() - over.top();
    move(centre.x() - width() / 2, over.bottom() + 1 + kGapBelowParent + titleBar);
}

void TfrmOperationProgress::reject()
{
}

void TfrmOperationProgress::closeEvent(QCloseEvent *event)
{
    event->ignore();
}

namespace {

using gravlin::FileOperation;
using gravlin::FileOutcome;

// Each failure is shown at once, before the run goes on: the file's own
// failure in a warning naming it, the archiver's in a plain box.
gravlin::FailureReport showFailures(FileOperation operation, QWidget *parent)
{
    return [operation, parent](const FileOutcome &outcome) {
        const QString text = gravlin::failureMessage(operation, outcome);
        if (gravlin::namesFile(outcome.failedStep))
            gravlin::showWarning(parent, text, gravlin::fileFailureDetails(outcome));
        else
            gravlin::showPlainMessage(parent, text, gravlin::archiverFailureDetails(outcome));
    };
}

} // namespace

gravlin::OperationResult TfrmOperationProgress::run(
    FileOperation operation, QWidget *reportParent,
    const std::function<gravlin::OperationResult(const gravlin::FailureReport &, gravlin::OperationProgress *)> &operate)
{
    // A run that lasts shows what it is at, over the window that shows
    // meanwhile; the window goes with this function, before any report.
    gravlin::OperationProgress progress;
    TfrmOperationProgress progressWindow(operation, progress, reportParent);
    return operate(showFailures(operation, reportParent), &progress);
}

/*
 * Shows a small progress window whose title, text, height and abort button follow from the mode
 * set before it is shown. Showing it runs FormShow, which applies the mode, centres the window and
 * starts the animation timer; hiding it runs FormHide, which stops the timer. While it is up, the
 * caller feeds it a count or a line of text. The abort button only raises a flag the caller owns,
 * so the work itself must look at that flag and then hide the window. Escape and close requests do
 * not take the window away.
 */
#include "search/TfrmSearch.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "common/buttonless_frame.h"
#include "search/messages.h"
#include "ui_TfrmSearch.h"

namespace {
constexpr int kWidth = 240;
constexpr int kSearchHeight = 130;
constexpr int kShortHeight = 100;
// Room on each side of a progress line, and the step by which the window
// grows for one, so that it does not change at every new digit.
constexpr int kTextMargin = 12;
constexpr int kGrowthStep = 40;
} // namespace

TfrmSearch::TfrmSearch(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TfrmSearch>())
{
    m_ui->setupUi(this);
    // No close box and no system menu: the window goes when its work is done.
    gravlin::useButtonlessFrame(*this);
    // Shown without waiting, yet the only window taking input, also while the
    // result list waits modally behind it.
    setWindowModality(Qt::ApplicationModal);

    // The pictures are numbered 1 to 3 and the array 0 to 2; AnimStep follows the pictures'
    // numbering.
    for (int i = 0; i < 3; ++i)
        m_frames[i] = QPixmap(QStringLiteral(":/icons/anim%1.png").arg(i + 1));

    m_mess = m_ui->Mess;
    m_image1 = m_ui->Image1;
    m_found = m_ui->lblFound;
    m_btnAbort = m_ui->btnAbort;
    connect(m_btnAbort, &QPushButton::clicked, this, &TfrmSearch::btnAbortClick);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &TfrmSearch::Timer1Timer);

    // Must follow the assignments above, as it moves the widgets through those pointers.
    layOut(kWidth, kSearchHeight);
}

// Defined here, where ui_TfrmSearch.h makes the type complete, as the unique_ptr needs to delete
// it.
TfrmSearch::~TfrmSearch() = default;

void TfrmSearch::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for instance when the window is minimised
    // and restored. Acting on them would set the count back to 0 and move the window in the middle
    // of a run.
    if (!event->spontaneous())
        FormShow();
}

void TfrmSearch::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (!event->spontaneous())
        FormHide();
}

// Reads ShowMode once per showing, so a mode set while the window is visible has no effect until
// it is hidden and shown again. layOut also undoes any width that setProgressText added in the
// last run.
void TfrmSearch::FormShow()
{
    switch (ShowMode) {
    case gravlin::ProgressMode::Searching:
        layOut(kWidth, kSearchHeight);
        setWindowTitle(QString::fromUtf8(gravlin::search_messages::kSearchingTitle));
        m_mess->setText(QString::fromUtf8(gravlin::search_messages::kSearchingLine));
        m_btnAbort->setVisible(true);
        m_found->setVisible(true);
        setFoundCount(0);
        break;
    case gravlin::ProgressMode::Deleting:
        layOut(kWidth, kShortHeight);
        setWindowTitle(QString::fromUtf8(gravlin::search_messages::kDeletingTitle));
        m_mess->setText(QString::fromUtf8(gravlin::search_messages::kDeletingLine));
        m_btnAbort->setVisible(false);
        m_found->setVisible(false);
        break;
    case gravlin::ProgressMode::Sorting:
        layOut(kWidth, kShortHeight);
        setWindowTitle(QString::fromUtf8(gravlin::search_messages::kSortingTitle));
        m_mess->setText(QString::fromUtf8(gravlin::search_messages::kSortingLine));
        m_btnAbort->setVisible(false);
        m_found->setVisible(false);
        break;
    case gravlin::ProgressMode::Opening:
    case gravlin::ProgressMode::Comparing: {
        const bool opening = ShowMode == gravlin::ProgressMode::Opening;
        layOut(kWidth, kShortHeight);
        setWindowTitle(QString::fromUtf8(opening ? gravlin::search_messages::kOpeningTitle
                                                 : gravlin::search_messages::kComparingTitle));
        m_mess->setText(QString::fromUtf8(opening ? gravlin::search_messages::kOpeningLine
                                                  : gravlin::search_messages::kComparingLine));
        m_btnAbort->setVisible(false);
        m_found->setVisible(false);
        break;
    }
    default:
        break; // another mode keeps the last one's looks
    }
    // Comes after layOut, because rect() must already have the new size for the window to end up
    // in the middle.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_timer->start();
    AnimStep = 1;
    setCursor(Qt::WaitCursor);
}

void TfrmSearch::FormHide()
{
    m_timer->stop();
    unsetCursor();
}

void TfrmSearch::Timer1Timer()
{
    // The picture is set before the step moves on, so AnimStep stays within 1 to 3 and the index
    // within 0 to 2. The first change comes one second after showing, and only if the running work
    // lets events through.
    m_image1->setPixmap(m_frames[AnimStep - 1]);
    if (++AnimStep > 3)
        AnimStep = 1;
}

void TfrmSearch::showIn(gravlin::ProgressMode mode)
{
    // The mode goes first: show() leads straight to FormShow, which reads it.
    ShowMode = mode;
    show();
}

void TfrmSearch::setFoundCount(long long count)
{
    // The count is written in the default locale's way, with its digit grouping. Unlike
    // setProgressText, this never widens the window.
    m_found->setText(QString::fromUtf8(gravlin::search_messages::kFoundCount).arg(QLocale().toString(count)));
}

void TfrmSearch::setProgressText(const QString &text)
{
    m_found->setText(text);
    const int needed = m_found->fontMetrics().horizontalAdvance(text) + 2 * kTextMargin;
    if (needed <= width())
        return;
    // Rounds up to a whole step: a text 230 pixels wide needs 254 with its margins, and (254 + 39)
    // / 40 * 40 gives 280. A shorter text later does not shrink the window again.
    const int grown = (needed + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
    // Taken before layOut changes the size, so that the window grows evenly to both sides.
    const QPoint centre = geometry().center();
    layOut(grown, height());
    move(centre - rect().center());
}

void TfrmSearch::layOut(int windowWidth, int windowHeight)
{
    // The fixed size keeps the user from resizing the window. Only horizontal places are computed;
    // each widget keeps its height and vertical place from the form.
    setFixedSize(windowWidth, windowHeight);
    for (QLabel *line : {m_mess, m_found})
        line->setGeometry(0, line->y(), windowWidth, line->height());
    for (QWidget *centred : {static_cast<QWidget *>(m_image1), static_cast<QWidget *>(m_btnAbort)})
        centred->move((windowWidth - centred->width()) / 2, centred->y());
}

void TfrmSearch::btnAbortClick()
{
    // Does nothing when no flag is set. The window stays up until the work has noticed the flag.
    if (m_abortFlag)
        *m_abortFlag = true;
}

void TfrmSearch::keyPressEvent(QKeyEvent *event)
{
    // Escape presses the abort button while it is there, and does nothing
    // else: the window is not the user's to close.
    if (event->key() == Qt::Key_Escape) {
        // In the modes that hide the button, Escape is swallowed. It must not reach QDialog, which
        // would reject and hide the dialog while the work goes on.
        if (m_btnAbort->isVisible())
            m_btnAbort->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmSearch::closeEvent(QCloseEvent *event)
{
    // Refuses close requests from the window system too; hide() in the program is what takes the
    // window away.
    event->ignore();
}

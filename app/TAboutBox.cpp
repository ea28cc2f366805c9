/*
 * Builds the about dialog from its form and centres it on the primary screen. The constructor
 * makes the dialog an event filter on the icon label, so a double-click there passes through
 * eventFilter to ProgramIconDblClick, which shows the thank-you note. OK ends the dialog through
 * accept.
 */
#include "app/TAboutBox.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "app/messages.h"
#include "common/message_dialog.h"
#include "common/title_room.h"
#include "ui_TAboutBox.h"

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TAboutBox>())
{
    m_ui->setupUi(this);
    gravlin::keepTitleWhole(*this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_programIcon = m_ui->ProgramIcon;
    m_programIcon->installEventFilter(this);

    // The program's name a good deal larger than the user's font.
    QFont bold = m_ui->ProductName->font();
    bold.setBold(true);
    // Scales the user's own size: 10 points become 14.
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    m_ui->ProductName->setFont(bold);

    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKButton"));
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);

    // Subtracting half the dialog's size turns the screen's centre into the top left corner that
    // move() expects.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TAboutBox::~TAboutBox() = default;

bool TAboutBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_programIcon && event->type() == QEvent::MouseButtonDblClick) {
        ProgramIconDblClick();
        // True ends the event here; the label does not see it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::ProgramIconDblClick()
{
    gravlin::showPlainMessage(this, QString::fromUtf8(gravlin::app_messages::kThankYou));
}

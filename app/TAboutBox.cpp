#include "app/TAboutBox.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "common/message_dialog.h"

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("バージョン情報"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);

    m_programIcon = new QLabel;
    m_programIcon->setObjectName(QStringLiteral("ProgramIcon"));
    m_programIcon->setAccessibleName(QStringLiteral("ProgramIcon"));
    m_programIcon->setPixmap(QPixmap(QStringLiteral(":/icons/gravlin-64.png")));
    m_programIcon->installEventFilter(this);

    auto *productName = new QLabel(QStringLiteral("Gravlin"));
    productName->setObjectName(QStringLiteral("ProductName"));
    QFont bold = productName->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    productName->setFont(bold);

    auto *version = new QLabel(QStringLiteral("version 1.41"));
    version->setObjectName(QStringLiteral("Version"));
    version->setAlignment(Qt::AlignCenter);

    auto *top = new QHBoxLayout;
    top->addWidget(m_programIcon);
    top->addSpacing(12);
    top->addWidget(productName, 1);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->addLayout(top);
    panelLayout->addSpacing(8);
    panelLayout->addWidget(version);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->setCenterButtons(true);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addWidget(buttons);
    setFixedSize(300, 190);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool TAboutBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_programIcon && event->type() == QEvent::MouseButtonDblClick) {
        ProgramIconDblClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::ProgramIconDblClick()
{
    gravlin::showPlainMessage(this, QStringLiteral("Thank you for using this program."));
}

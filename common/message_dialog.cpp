#include "common/message_dialog.h"
#include "common/messages.h"
#include "common/title_room.h"

namespace gravlin {

namespace {

QMessageBox::StandardButton run(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                const QString &text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton, const QString &details = {})
{
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    if (!details.isEmpty())
        box.setInformativeText(details);
    // A short message made a narrow box whose caption the window manager
    // cut ("Gr…lin") to make room for the title bar's icon and buttons.
    keepTitleWhole(box);
    box.setObjectName(QStringLiteral("messageBox"));
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void showPlainMessage(QWidget *parent, const QString &text, const QString &details)
{
    run(parent, QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, QMessageBox::Ok, details);
}

// The standard boxes carry the kind of message as caption, as the desktop's
// own dialogs do; the program's name is already in the window list.
void showWarning(QWidget *parent, const QString &text)
{
    run(parent, QMessageBox::Warning, QString::fromUtf8(common_messages::kWarningCaption), text, QMessageBox::Ok, QMessageBox::Ok);
}

void showInformation(QWidget *parent, const QString &text)
{
    run(parent, QMessageBox::Information, QString::fromUtf8(common_messages::kInformationCaption), text, QMessageBox::Ok, QMessageBox::Ok);
}

void showError(QWidget *parent, const QString &text)
{
    run(parent, QMessageBox::Critical, QString::fromUtf8(common_messages::kErrorCaption), text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton askQuestion(QWidget *parent, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    return run(parent, QMessageBox::Question, QString::fromUtf8(common_messages::kQuestionCaption), text, buttons, defaultButton);
}

QMessageBox::StandardButton askWarning(QWidget *parent, const QString &text, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton)
{
    return run(parent, QMessageBox::Warning, QString::fromUtf8(common_messages::kWarningCaption), text, buttons, defaultButton);
}

} // namespace gravlin

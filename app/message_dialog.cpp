/*
 * Shows modal message boxes, which all go through the helper run. The show functions offer only OK
 * and drop the result. The ask functions pass on the caller's buttons and default, and return the
 * button chosen.
 */
#include "app/message_dialog.h"

namespace gravlin {

namespace {

// The box lives on the stack: exec blocks until the user answers, and the box is gone when this
// returns.
QMessageBox::StandardButton run(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                const QString &text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, caption, text, buttons, parent);
    // Enter presses this button. Qt ignores a default that is not among the buttons given.
    box.setDefaultButton(defaultButton);
    box.setObjectName(QStringLiteral("messageBox"));
    // The cast holds because the box has standard buttons only. Escape counts as a button too: OK
    // when it is the only one, No for a Yes and No pair.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void showPlainMessage(QWidget *parent, const QString &text)
{
    run(parent, QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, QMessageBox::Ok);
}

// The standard boxes carry the kind of message as caption, as the desktop's
// own dialogs do; the program's name is already in the window list.
void showWarning(QWidget *parent, const QString &text)
{
    run(parent, QMessageBox::Warning, QStringLiteral("警告"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void showInformation(QWidget *parent, const QString &text)
{
    run(parent, QMessageBox::Information, QStringLiteral("情報"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void showError(QWidget *parent, const QString &text)
{
    run(parent, QMessageBox::Critical, QStringLiteral("エラー"), text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton askQuestion(QWidget *parent, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    return run(parent, QMessageBox::Question, QStringLiteral("確認"), text, buttons, defaultButton);
}

// Differs from askQuestion only in icon and caption.
QMessageBox::StandardButton askWarning(QWidget *parent, const QString &text, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton)
{
    return run(parent, QMessageBox::Warning, QStringLiteral("警告"), text, buttons, defaultButton);
}

} // namespace gravlin

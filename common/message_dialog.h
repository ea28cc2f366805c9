#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace gravlin {

/// The program's title, caption of every plain message box.
inline const QString kApplicationTitle = QStringLiteral("Gravlin");

/// Every box copies its text (and its details) with Ctrl+C.

/// A plain message: the program's title as caption, the text, one OK button;
/// the details, when given, stand under the text as its informative text.
void showPlainMessage(QWidget *parent, const QString &text, const QString &details = {});

/// The standard warning, information, error and confirmation boxes.
void showWarning(QWidget *parent, const QString &text, const QString &details = {});
void showInformation(QWidget *parent, const QString &text);
void showError(QWidget *parent, const QString &text);
QMessageBox::StandardButton askQuestion(QWidget *parent, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton);
/// A warning that asks (the delete question): the answer, Cancel when closed.
QMessageBox::StandardButton askWarning(QWidget *parent, const QString &text, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton);
/// A question (or a warning that asks) with Yes and No, No by default:
/// true for Yes only, false for No and for a box closed without an answer.
bool confirmQuestion(QWidget *parent, const QString &text);
bool confirmWarning(QWidget *parent, const QString &text);

} // namespace gravlin

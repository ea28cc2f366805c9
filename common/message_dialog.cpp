#include "common/message_dialog.h"
#include "common/messages.h"

#include <QApplication>
#include <QGridLayout>
#include <QSpacerItem>

namespace gravlin {

namespace {

// A short message makes a narrow box, and the window manager then cuts its
// caption ("Gr…lin") to make room for the title bar's icon and buttons. The
// box is kept wide enough for the caption as the title bar shows it (with
// the program's name after it) and eight lines' heights of room.
void keepCaptionWhole(QMessageBox &box)
{
    QString shown = box.windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    if (!program.isEmpty() && !shown.endsWith(program))
        shown += QStringLiteral(" \u2014 ") + program;
    const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
    const int wanted = metrics.horizontalAdvance(shown) + 8 * metrics.height();
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

QMessageBox::StandardButton run(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                const QString &text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton, const QString &details = {})
{
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    if (!details.isEmpty())
        box.setInformativeText(details);
    keepCaptionWhole(box);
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

#include "common/message_dialog.h"

#include <algorithm>

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStringList>

#include "common/display_format.h"
#include "common/messages.h"
#include "common/title_room.h"

namespace gravlin {

namespace {

// A line longer than this many characters shows its beginning and its end:
// a path deep in a tree (thousands of bytes) would else wrap into a box
// taller than the screen.
constexpr int kLongestShownLine = 160;

QString shortenedLines(const QString &text)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line = shortenedInTheMiddle(line, kLongestShownLine);
    return lines.join(u'\n');
}

// Texts of many lines that would still make the box taller than the screen
// stand in scrolling areas, so that the buttons stay on the screen.
void scrollWhenTooTall(QMessageBox &box, QWidget *parent)
{
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QFontMetrics metrics(box.font());
    // The texts wrap at no less than this width (the box is narrower only
    // for short texts), and its title bar, icon, buttons and margins take
    // the rest of the height.
    const int width = std::min(available.width() / 2, 500);
    const int room = available.height() - 10 * metrics.height();
    QList<QLabel *> labels;
    int height = 0;
    for (const char *name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        if (auto *label = box.findChild<QLabel *>(QLatin1String(name)); label && !label->text().isEmpty()) {
            labels << label;
            height += metrics.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, label->text()).height();
        }
    }
    if (labels.isEmpty() || height <= room)
        return;
    for (QLabel *label : labels) {
        auto *area = new QScrollArea(&box);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setFixedHeight(std::max(metrics.height(), room / static_cast<int>(labels.size())));
        area->setObjectName(label->objectName() + QStringLiteral("_scroll"));
        delete box.layout()->replaceWidget(label, area);
        area->setWidget(label);
    }
}

QMessageBox::StandardButton run(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                const QString &text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton, const QString &details = {})
{
    QMessageBox box(icon, caption, shortenedLines(text), buttons, parent);
    box.setDefaultButton(defaultButton);
    if (!details.isEmpty())
        box.setInformativeText(shortenedLines(details));
    scrollWhenTooTall(box, parent);
    // A short message made a narrow box whose caption the window manager
    // cut ("Gr…lin") to make room for the title bar's icon and buttons.
    keepTitleWhole(box);
    // Ctrl+C copies what the box says (a path in it, to look the file up),
    // as the message boxes of other desktops do.
    const auto *copy = new QShortcut(QKeySequence::Copy, &box);
    QObject::connect(copy, &QShortcut::activated, &box, [&box] {
        QString text = box.text();
        if (!box.informativeText().isEmpty())
            text += u'\n' + box.informativeText();
        QGuiApplication::clipboard()->setText(text);
    });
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
void showWarning(QWidget *parent, const QString &text, const QString &details)
{
    run(parent, QMessageBox::Warning, QString::fromUtf8(common_messages::kWarningCaption), text, QMessageBox::Ok,
        QMessageBox::Ok, details);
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

bool confirmQuestion(QWidget *parent, const QString &text)
{
    return askQuestion(parent, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool confirmWarning(QWidget *parent, const QString &text)
{
    return askWarning(parent, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

} // namespace gravlin

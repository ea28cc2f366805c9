#include "common/file_dialog.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QListView>
#include <QScrollBar>

namespace gravlin {

namespace {

// Icons and type texts from the name alone.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QStringLiteral("Folder");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("File") : suffix.toUpper() + QStringLiteral(" File");
    }
};

// Qt sizes the side bar ("コンピュータ", the home folder, ...) after its first
// entry alone, and the others were cut ("コンピ…"): it is kept as wide as
// its widest entry.
void showSideBarWhole(QFileDialog &dialog)
{
    auto *sideBar = dialog.findChild<QListView *>(QStringLiteral("sidebar"));
    if (!sideBar)
        return;
    const int entries = sideBar->sizeHintForColumn(0);
    sideBar->setMinimumWidth(entries + 2 * sideBar->frameWidth() + sideBar->verticalScrollBar()->sizeHint().width());
}

} // namespace

QFileDialog *newFileDialog(QWidget *parent)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    auto *provider = new NameOnlyIconProvider;
    dialog->setIconProvider(provider);
    QObject::connect(dialog, &QObject::destroyed, [provider]() { delete provider; });
    showSideBarWhole(*dialog);
    return dialog;
}

QFileDialog *newFolderDialog(QWidget *parent)
{
    QFileDialog *dialog = newFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    return dialog;
}

} // namespace gravlin

#include "common/file_dialog.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>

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

} // namespace

QFileDialog *newFileDialog(QWidget *parent)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    auto *provider = new NameOnlyIconProvider;
    dialog->setIconProvider(provider);
    QObject::connect(dialog, &QObject::destroyed, [provider]() { delete provider; });
    return dialog;
}

} // namespace gravlin

#include "ui_support.h"

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <QFile>
#include <QTemporaryDir>

#include "archiver/archiver_library.h"
#include "results/settings_file.h"

namespace gravlin::test {

namespace {
int generation = 0;
}

void cancelPendingAnswers()
{
    ++generation;
}

void whenModalShows(std::function<void(QWidget *)> action)
{
    whenModalShows([](QWidget *) { return true; }, std::move(action));
}

void whenModalShows(std::function<bool(QWidget *)> wanted, std::function<void(QWidget *)> action)
{
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    const int mine = generation;
    *poll = [wanted, action, tries, poll, mine]() {
        if (mine != generation) {
            *poll = nullptr;
            return;
        }
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && wanted(modal)) {
            action(modal);
            *poll = nullptr; // break the cycle
            return;
        }
        if (++*tries > 500) {
            *poll = nullptr;
            return;
        }
        QTimer::singleShot(10, [poll]() {
            if (*poll)
                (*poll)();
        });
    };
    QTimer::singleShot(10, [poll]() {
        if (*poll)
            (*poll)();
    });
}

SeenMessage *answerNextMessageBox(QMessageBox::StandardButton button)
{
    auto *seen = new SeenMessage;
    // Other modal windows (a progress window, the result list) are left be.
    const auto isMessageBox = [](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; };
    whenModalShows(isMessageBox, [seen, button](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        if (QAbstractButton *b = box->button(button))
            b->click();
        else
            box->reject();
    });
    return seen;
}

std::string useTemporarySettings()
{
    static QTemporaryDir folder;
    const std::string name = QFile::encodeName(folder.filePath(QStringLiteral("gravlin.INI"))).toStdString();
    QFile::remove(QString::fromStdString(name));
    setSettingsFilePath(name);
    return name;
}

void withoutArchiver()
{
    setArchiverLibraryPath("/nonexistent/libgravlin_lha.so");
}

} // namespace gravlin::test

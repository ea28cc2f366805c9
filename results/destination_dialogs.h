#pragma once

#include <optional>
#include <string>

#include <QString>

class QFileDialog;
class QWidget;

namespace gravlin {

/// The file dialogs of the list window, each one for the window's life: the
/// save dialog (the list's export and the archive of a compress) and the
/// folder dialog of copy and move, which opens on the folder chosen last.
class DestinationDialogs {
public:
    /// The dialogs show over @p window, which owns them.
    explicit DestinationDialogs(QWidget *window);

    QFileDialog *saveDialog();
    QFileDialog *browseDialog();

    /// Asks for the file the list is exported to, in one of its file types.
    std::optional<QString> chooseListFile();
    /// Asks for the destination of a copy or a move; false when cancelled.
    bool chooseDestination(const QString &caption, std::string &folder);
    /// Asks for the archive a compress adds the marked files to (an
    /// existing one only once the user agreed); false when cancelled.
    bool chooseArchive(std::string &archive);

private:
    /// Before a compress into an archive that exists: asks whether the marked
    /// files go into it, replacing its entries of the same stored path
    /// (Yes/No, default No). True for Yes, and for a name that is no file yet.
    bool confirmAddingTo(const std::string &archive);

    QWidget *m_window;
    QFileDialog *m_saveDialog = nullptr;
    QFileDialog *m_browseDialog = nullptr;
    /// The folder chosen last by copy or move; the dialog opens on it.
    QString m_lastDestination;
};

} // namespace gravlin

#pragma once

#include <memory>

#include <QDialog>

#include "search/found_file_list.h"
#include "selection/keep_choice.h"

namespace gravlin {
class LatestAside;
}
class QLabel;
class QListWidget;
class QPushButton;

/// How "keep one of each" chooses the file that stays in each content group:
/// the criteria in the order the user puts them (each checked or not), the
/// reference folders, and a live line saying how many files the choice
/// marks and how much a delete of the marks would then free (by inode).
/// OK takes the choice; the list itself is never changed here.
class TfrmKeepChoice : public QDialog {
    Q_OBJECT

public:
    /// @param list     the list the choice will be applied to (read only,
    ///                 for the live line)
    /// @param initial  the choice shown first: its criteria checked and on
    ///                 top in its order, the others below, unchecked
    TfrmKeepChoice(const TFile &list, const gravlin::KeepChoice &initial, QWidget *parent = nullptr);
    ~TfrmKeepChoice() override;

    /// The checked criteria in the order shown, and the reference folders.
    gravlin::KeepChoice choice() const;
    /// Adds a reference folder (what the folder dialog chose).
    void addReferenceFolder(const QString &folder);
    /// The live line as it stands: keepPreviewPending() until the newest
    /// choice has been worked out beside the windows' thread.
    QString previewText() const;

private:
    void moveCurrent(int by);
    void chooseFolder();
    void updatePreview();

    const TFile &m_list;
    QListWidget *m_criteria = nullptr;
    QListWidget *m_folders = nullptr;
    QLabel *m_preview = nullptr;
    /// Works the live line out, for the newest choice only.
    std::unique_ptr<gravlin::LatestAside> m_previewAside;
};

#pragma once

#include <string>

#include <QDialog>

#include "search/found_file_list.h"

/// The result list window: the found files, the user's marks, and every
/// command on them.
class TfrmList : public QDialog {
    Q_OBJECT

public:
    explicit TfrmList(QWidget *parent = nullptr);
    ~TfrmList() override;

    /// The found files of the current search.
    TFile FileList;
    /// Name and extension parts of the wanted-file pattern.
    std::string SearchName;
    std::string SearchExt;
    /// Set by the progress window's abort button, tested by the long loops.
    bool AbortSearch = false;

    /// Switches compression off for the rest of the run (no archiver library).
    void disableCompression();
    bool compressionEnabled() const { return m_compressionEnabled; }

private:
    bool m_compressionEnabled = true;
};

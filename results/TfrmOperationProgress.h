#pragma once

#include <functional>
#include <string>

#include <QDialog>
#include <QElapsedTimer>

#include "fileops/file_operations.h"

class QLabel;
class QProgressBar;
class QTimer;

namespace gravlin {
class OperationProgress;
} // namespace gravlin

/// The small window a delete, copy, move or compress of the marked files
/// shows while it runs: the file being handled, a bar and "N / M" of the
/// marked files done. It reads the run's progress by a timer of its own
/// (the run sends it nothing) and shows itself only once the run has lasted
/// kShowAfterMs, so that a short run shows no window at all. It offers no
/// button and cannot be closed: these runs go to their end, and the window
/// goes when its owner deletes it, before the run's report.
class TfrmOperationProgress : public QDialog {
    Q_OBJECT

public:
    /// How long a run goes before the window shows.
    static constexpr int kShowAfterMs = 400;
    /// How often the window reads the progress.
    static constexpr int kRefreshMs = 80;

    /// Starts watching @p progress at once; the window shows later, over
    /// @p parent (below it when the parent is a window narrower than this).
    TfrmOperationProgress(gravlin::FileOperation operation, const gravlin::OperationProgress &progress,
                          QWidget *parent);
    ~TfrmOperationProgress() override;

    /// Runs a file operation of the session (@p operate), each failure shown
    /// with @p reportParent while the work waits for the box to be answered.
    /// A run that lasts shows its progress in this window over
    /// @p reportParent until it ends.
    /// @return the run's totals (count, bytes), without its outcomes
    static gravlin::OperationResult run(
        gravlin::FileOperation operation, QWidget *reportParent,
        const std::function<gravlin::OperationResult(const gravlin::FailureReport &, gravlin::OperationProgress *)>
            &operate);

    QLabel *fileLabel() const { return m_file; }
    QLabel *countLabel() const { return m_count; }
    QProgressBar *bar() const { return m_bar; }

    /// Nothing: the window is not the user's to close (Escape lands here).
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void refresh();

private:
    /// Writes the progress as it is now into the window.
    void showProgress();
    /// Centred over the parent, or just below it when it is the narrower one.
    void placeOverParent();

    const gravlin::OperationProgress &m_progress;
    QElapsedTimer m_running;
    QTimer *m_timer = nullptr;
    QLabel *m_file = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_count = nullptr;
    /// What the window shows now, so that an unchanged progress costs nothing.
    std::string m_shownFile;
    int m_shownDone = -1;
    int m_shownTotal = -1;
};

#pragma once

#include <mutex>
#include <string>

namespace gravlin {

/// How far a delete, copy, move or compress has come. The run writes it on
/// its thread, one entry at a time; the window reads it from its own thread
/// whenever it likes (a timer), so the run never waits for the window and
/// sends it nothing per file.
class OperationProgress {
public:
    struct Snapshot {
        /// Marked entries handled so far (done, failed or left alike).
        int done = 0;
        /// Marked entries of the run, known once it has started.
        int total = 0;
        /// The entry being handled (or last handled) as the messages name
        /// it: folder + name, file-system bytes. Empty before the first.
        std::string file;
    };

    OperationProgress() = default;
    OperationProgress(const OperationProgress &) = delete;
    OperationProgress &operator=(const OperationProgress &) = delete;

    // From the run.
    /// A run of @p total marked entries begins.
    void start(int total);
    /// The run takes up the entry @p shownPath.
    void handling(const std::string &shownPath);
    /// The run is through with the entry it took up last.
    void handled();

    /// What the run has written so far; safe on any thread.
    Snapshot snapshot() const;

private:
    mutable std::mutex m_mutex;
    Snapshot m_now;
};

} // namespace gravlin

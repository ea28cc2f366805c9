#pragma once

#include <memory>

class QLabel;
class QStatusBar;
class QWidget;

namespace gravlin {

class LatestAside;
class ResultSession;

/// What the list window tells of its list besides the grid: the number and
/// total size of the found files and of the marked ones, the number of
/// content groups (only for a list that has them), the space a delete
/// of the marks would free (by inode, worked out beside the windows'
/// thread), and the day and time in the status bar.
class ListStatusLine {
public:
    /// The labels a window of the form shows the counts in.
    struct CountLabels {
        QLabel *foundNumber = nullptr;
        QLabel *foundSize = nullptr;
        QLabel *markedNumber = nullptr;
        QLabel *markedSize = nullptr;
    };

    /// Puts the clock and the line of the space the marks free into
    /// @p statusBar of @p window, whose thread gets the freed space.
    ListStatusLine(ResultSession &session, const CountLabels &labels, QStatusBar &statusBar, QWidget *window);
    ~ListStatusLine();
    ListStatusLine(const ListStatusLine &) = delete;
    ListStatusLine &operator=(const ListStatusLine &) = delete;

    /// Writes the number and total size of the found files, and the number
    /// of content groups the list holds (the line shows only while it has
    /// content groups).
    void showFound(double count, double bytes);
    /// Writes the number and total size of the marked files, and then the
    /// space their delete frees once it is worked out.
    void showMarked(double count, double bytes);
    /// Whether some file is marked, as the counts last showed.
    bool anyMarked() const { return m_anyMarked; }
    /// Writes the day and the time.
    void showTime();

private:
    /// Writes the space a delete of the marked files would free, by inode,
    /// once worked out beside the windows' thread (m_freedSpace).
    void showFreedSpace();

    ResultSession &m_session;
    CountLabels m_labels;
    QLabel *m_clock = nullptr;
    QLabel *m_lblGroups = nullptr;
    QLabel *m_lblFreedSpace = nullptr;
    bool m_anyMarked = false;
    /// Counts the space the marks free, the newest marks only.
    std::unique_ptr<LatestAside> m_freedSpace;
};

} // namespace gravlin

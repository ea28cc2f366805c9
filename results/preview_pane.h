#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QDockWidget>
#include <QImage>

#include "results/preview_reading.h"
#include "selection/keep_choice.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;

namespace gravlin {

class EntryAccess;
class LatestAside;
class ResultSession;

/// How a picture's bytes decoded.
enum class PictureOutcome : uint8_t { Shown, TooLarge, Damaged };

/// Pictures of more pixels than this are not decoded (their head is dumped).
inline constexpr int64_t kPreviewPixelLimit = 100'000'000;

/// Decodes the picture of @p preview (kind Picture), turned by its EXIF
/// orientation and scaled down to fit @p bound, keeping its shape; the
/// picture's own size goes to @p pixels. May run on any thread.
QImage decodePreviewPicture(const Preview &preview, QSize bound, PictureOutcome &outcome, QSize &pixels);

/// The pane beside the result list that shows the current row: its picture
/// scaled to the pane, the first lines of a text or a dump of its head,
/// then its facts, and for a row of a content group the other files of the
/// group, the one the keep choice keeps marked as such; for a group of
/// alike pictures every member's picture side by side with its pixel size. The row is read
/// beside the windows' thread; only the newest row asked is read to the end
/// and shown. The list window creates it hidden and feeds it its rows.
class PreviewPane : public QDockWidget {
    Q_OBJECT

public:
    /// Reads one preview (readPreview in the program).
    using Reader = std::function<Preview(const PreviewTarget &, const EntryAccess *, const Tick &)>;

    PreviewPane(const ResultSession &session, QWidget *window);
    ~PreviewPane() override;

    /// Shows row @p row of the session's list (read aside); -1 or a row
    /// while a work runs clears the pane. Nothing is read while the pane is
    /// hidden.
    void showRow(int row, const KeepChoice &choice);
    /// The list changed (a work that changed it ended): the rows of its
    /// groups are looked up again.
    void listChanged();

    /// The row shown last (-1: none), once its preview is in the pane.
    int shownRow() const { return m_shownRow; }
    /// The texts and the picture the pane shows, for tests.
    QString shownText() const;
    QString shownFacts() const;
    QImage shownPicture() const { return m_image; }
    QStringList shownMembers() const;

    /// Puts another reader in place of readPreview (tests: one that waits).
    void setReaderForTesting(Reader reader);

signals:
    /// The preview of @p row is in the pane.
    void rowShown(int row);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Shown;
    void show(const Shown &shown);
    void clear();
    void scalePicture();
    /// The members one under the other, or (alike pictures) side by side.
    void showMembersAs(bool alike);
    /// Sizes the alike pictures so that two stand side by side in the pane.
    void fitAlikeIcons();
    std::shared_ptr<const EntryAccess> entries();

    const ResultSession &m_session;
    Reader m_reader;
    std::unique_ptr<LatestAside> m_aside;
    std::shared_ptr<const EntryAccess> m_entries;
    /// The rows of each content group, worked out when first needed after
    /// the list changed.
    GroupRows m_groups;
    bool m_groupsKnown = false;
    int m_wantedRow = -1;
    KeepChoice m_wantedChoice;
    int m_shownRow = -1;
    QImage m_image;

    QLabel *m_picture = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_facts = nullptr;
    QLabel *m_membersTitle = nullptr;
    QListWidget *m_members = nullptr;
};

} // namespace gravlin

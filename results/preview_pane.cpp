/*
 * Shows the current row's picture, text or byte dump beside the list, with its facts and the
 * members of its content group. showRow() notes the wanted row, copies what it needs out of the
 * session's list and asks a question through m_aside. The work reads and decodes into a Shown, and
 * the closure it returns hands that to show(), which fills the widgets and emits rowShown. A row
 * asked while the pane is hidden waits for showEvent(). The grouping of the list is cached between
 * rows, so listChanged() has to be called when the rows change.
 */
#include "results/preview_pane.h"

#include <algorithm>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/display_format.h"
#include "common/latest_aside.h"
#include "fileops/file_operations.h"
#include "results/messages.h"
#include "search/found_file_list.h"
#include "selection/content_reader.h"
#include "session/result_session.h"

namespace gravlin {

namespace messages = results_messages;

namespace {

/// The largest picture the pane decodes: what a pane on a large screen
/// shows; it is scaled down from there as the pane is sized.
constexpr QSize kPictureBound(1600, 1600);
/// Thumbnails of the group's other members; alike pictures, which are
/// looked at side by side, larger.
constexpr QSize kThumbnailBound(96, 96);
// Also the upper limit of the icon side in fitAlikeIcons(), so a picture decoded to this bound is
// not blown up afterwards.
constexpr QSize kAlikeBound(160, 160);
/// The other members shown at most, and the lines of a text shown of each.
constexpr int kMembersShown = 8;
constexpr int kMemberLines = 3;

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// For display only: the reader gets the undecoded bytes in PreviewTarget, because decoded text
// need not turn back into the same file name.
QString fileText(const std::string &bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// Takes nanoseconds since the Unix epoch and cuts them to the milliseconds Qt works with:
// 1,500,000,000 becomes 1500. The result is in local time.
QString timeText(int64_t ns)
{
    // In the form of every date the program shows; copies that differ
    // within the second show the same text.
    return QDateTime::fromMSecsSinceEpoch(ns / 1'000'000).toString(shortDateFormat() + u' ' + longTimeFormat());
}

QString codingName(TextCoding coding)
{
    switch (coding) {
    case TextCoding::Utf8:
        return QStringLiteral("UTF-8");
    case TextCoding::Cp932:
        return QStringLiteral("CP932 (Shift_JIS)");
    case TextCoding::EucJp:
        return QStringLiteral("EUC-JP");
    }
    return {};
}

// Empty for None, which callers use as "nothing to say". A damaged picture is not among these
// problems: it shows only when decoding, as a PictureOutcome.
QString problemText(PreviewProblem problem)
{
    switch (problem) {
    case PreviewProblem::None:
        return {};
    case PreviewProblem::Gone:
        return utf8(messages::kPreviewGone);
    case PreviewProblem::Unreadable:
        return utf8(messages::kPreviewUnreadable);
    case PreviewProblem::TooLarge:
        return utf8(messages::kPreviewTooLarge);
    }
    return {};
}

/// The first @p count lines of a text.
QString firstLines(const QString &text, int count)
{
    // The position moves just past each line break found: for "a\nb\nc\nd" and 3 lines it goes 2,
    // 4, 6, and left(6) is kept. With fewer breaks the search gives -1, the loop ends and the
    // whole text is taken.
    qsizetype at = 0;
    for (int line = 0; line < count && at >= 0; ++line) {
        at = text.indexOf(QLatin1Char('\n'), at);
        if (at >= 0)
            ++at;
    }
    // Trimming drops the last line break, so the list item gets no empty line at its end; blank
    // lines at the start go too.
    return (at > 0 ? text.left(at) : text).trimmed();
}

// Copies the fields the reader needs, so that the work aside holds no reference into the list.
PreviewTarget targetOf(const TAFile &file)
{
    PreviewTarget target;
    target.path = file.Path;
    target.name = file.Name;
    target.archiveEntry = isArchiveEntry(file);
    target.size = file.Size;
    target.date = file.Date;
    return target;
}

} // namespace

// Sets the outcome on every path, and gives a null image for all but Shown. The pixel size is that
// of the picture before it is scaled to the bound; it is left untouched when the reader can tell
// no size.
QImage decodePreviewPicture(const Preview &preview, QSize bound, PictureOutcome &outcome, QSize &pixels)
{
    QBuffer buffer;
    buffer.setData(preview.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, preview.format);
    // Applies the orientation stored in the picture when it is read. The reader's size() still
    // gives the size before turning, which is why width and height are swapped by hand below.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        outcome = PictureOutcome::Damaged;
        return {};
    }
    // Checked before read(), so a huge picture is turned down without memory being taken for its
    // pixels. The product is worked out in 64 bits: 50000 × 50000 is 2,500,000,000, more than a
    // 32-bit int holds.
    if (static_cast<int64_t>(size.width()) * size.height() > kPreviewPixelLimit) {
        outcome = PictureOutcome::TooLarge;
        pixels = size;
        return {};
    }
    // Turned by a quarter, the picture is as wide as it was high.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    // The bit tested is set in every transformation that includes a quarter turn, 270 degrees and
    // the mirrored ones too.
    pixels = turned ? size.transposed() : size;
    const QSize fitted = pixels.scaled(bound, Qt::KeepAspectRatio);
    // Only scales down: 800 × 600 would fit as 1600 × 1200 and is left alone. A 5000 × 1 picture
    // would fit as 1600 × 0, so it is read at full size. The reader scales before it turns, so the
    // size goes back to the stored orientation: 4000 × 3000 turned is 3000 × 4000, fits as 1200 ×
    // 1600 and is set as 1600 × 1200.
    if (fitted.width() < pixels.width() && fitted.width() > 0 && fitted.height() > 0)
        reader.setScaledSize(turned ? fitted.transposed() : fitted);
    QImage image = reader.read();
    if (image.isNull()) {
        outcome = PictureOutcome::Damaged;
        return {};
    }
    outcome = PictureOutcome::Shown;
    return image;
}

/// What one answer puts into the pane.
struct PreviewPane::Shown {
    // One entry of the member list. The lines hold the start of a text, a pixel size or a problem,
    // whichever fits. Thumbnails are QImage because they are made off the windows' thread, where
    // QPixmap is not to be used.
    struct Member {
        QString folder;
        QString name;
        QImage thumbnail;
        QString lines;
        bool kept = false;
        bool self = false;
    };
    int row = -1;
    Preview preview;
    QImage picture;
    PictureOutcome outcome = PictureOutcome::Shown;
    QSize pixels;
    std::vector<Member> members;
    // Counts the whole group, also members beyond those held above; 0 means the row has no group
    // and the member list stays hidden.
    int groupSize = 0;
    /// The group is of alike pictures: each member, the row too, shows its
    /// picture and pixel size, side by side.
    bool alike = false;
};

PreviewPane::PreviewPane(const ResultSession &session, QWidget *window)
    : QDockWidget(utf8(messages::kPreviewTitle), window)
    , m_session(session)
    , m_reader(readPreview)
{
    setObjectName(QStringLiteral("PreviewPane"));
    // Shown and hidden by its menu item only.
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_aside = std::make_unique<LatestAside>(this);

    auto *area = new QScrollArea;
    area->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    m_picture = new QLabel;
    m_picture->setObjectName(QStringLiteral("PreviewPicture"));
    m_picture->setAccessibleName(utf8(messages::kPreviewPictureName));
    m_picture->setAlignment(Qt::AlignCenter);
    // With this and the Ignored policy the label takes the room the layout gives it. Otherwise the
    // pixmap's size would become its minimum, and the pane could not be made narrower than the
    // picture last drawn.
    m_picture->setMinimumSize(1, 1);
    m_picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_text = new QPlainTextEdit;
    m_text->setObjectName(QStringLiteral("PreviewText"));
    m_text->setAccessibleName(utf8(messages::kPreviewTextName));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_facts = new QLabel;
    m_facts->setObjectName(QStringLiteral("PreviewFacts"));
    m_facts->setAccessibleName(utf8(messages::kPreviewFactsName));
    m_facts->setWordWrap(true);
    m_facts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // File and owner names are shown as they are; with automatic detection, a name that looks like
    // markup would be rendered as rich text.
    m_facts->setTextFormat(Qt::PlainText);
    m_membersTitle = new QLabel;
    m_membersTitle->setObjectName(QStringLiteral("PreviewMembersTitle"));
    m_members = new QListWidget;
    m_members->setObjectName(QStringLiteral("PreviewMembers"));
    m_members->setAccessibleName(utf8(messages::kPreviewMembersName));
    m_members->setIconSize(kThumbnailBound);
    m_members->setWordWrap(true);
    // Picture and text have the same stretch because show() makes just one of them visible, so the
    // upper part keeps its share whichever it is.
    layout->addWidget(m_picture, 3);
    layout->addWidget(m_text, 3);
    layout->addWidget(m_facts);
    layout->addWidget(m_membersTitle);
    layout->addWidget(m_members, 2);
    area->setWidget(content);
    setWidget(area);
    clear();
}

PreviewPane::~PreviewPane() = default;

// Holds for questions asked from now on; one already under way keeps the reader it captured.
void PreviewPane::setReaderForTesting(Reader reader)
{
    m_reader = std::move(reader);
}

std::shared_ptr<const EntryAccess> PreviewPane::entries()
{
    // Made on the windows' thread, where the archiver library may be loaded.
    if (!m_entries)
        m_entries = archiverEntryAccess();
    return m_entries;
}

// Drops the cached grouping, whose row numbers belong to the old list; the next grouped row shown
// builds it again. What the pane displays is not touched.
void PreviewPane::listChanged()
{
    m_groups = {};
    m_groupsKnown = false;
}

// The widget no longer counts as hidden when this event comes, so showRow() gets past its early
// return.
void PreviewPane::showEvent(QShowEvent *event)
{
    QDockWidget::showEvent(event);
    // The row asked while the pane was hidden.
    if (m_wantedRow != m_shownRow)
        showRow(m_wantedRow, m_wantedChoice);
}

void PreviewPane::showRow(int row, const KeepChoice &choice)
{
    // Noted before the hidden check, so that showEvent() can catch up with the latest row and
    // choice.
    m_wantedRow = row;
    m_wantedChoice = choice;
    if (isHidden())
        return;
    const TFile &list = m_session.list();
    if (row < 0 || m_session.busy() || row >= list.Count()) {
        // Nothing older may come in after this.
        m_aside->ask([](const Tick &) -> std::function<void()> { return [] {}; });
        clear();
        return;
    }
    // Only what the question carries goes aside: the row's file and its
    // group, copied from the list, which the windows' thread goes on using.
    GroupMembers group;
    // Group 0 means no group: the members stay empty and no grouping is built. Otherwise the whole
    // list is grouped once and reused for later rows until listChanged().
    if (list.Items(row).ContentGroup != 0) {
        if (!m_groupsKnown) {
            m_groups = groupRows(list);
            m_groupsKnown = true;
        }
        group = groupMembersOf(list, row, m_groups);
    }
    std::vector<PreviewTarget> others;
    // The row's position in its group. The targets are copied in the same order from the front, so
    // this index, like that of the kept member, can be compared with the loop counter below. The
    // limit is one above kMembersShown to leave a place for the row itself.
    const int self = static_cast<int>(std::find(group.rows.begin(), group.rows.end(), row) - group.rows.begin());
    for (std::size_t i = 0; i < group.rows.size() && static_cast<int>(others.size()) < kMembersShown + 1; ++i)
        others.push_back(targetOf(list.Items(group.rows[i])));
    // Held by the question too: the pane may go while it is read.
    std::shared_ptr<const EntryAccess> access;
    bool anyEntry = isArchiveEntry(list.Items(row));
    for (const PreviewTarget &other : others)
        anyEntry = anyEntry || other.archiveEntry;
    // Without an archive entry among the files to read, the archiver access is not asked for and
    // the reader gets null.
    if (anyEntry)
        access = entries();
    // Said in the title only: the pane keeps what it shows until the new
    // row's answer comes, and a title costs nothing to redraw.
    setWindowTitle(utf8(messages::kPreviewTitle) + utf8(messages::kPreviewReading));
    const bool alike = list.SimilarGroups;
    // The work uses its captured copies only; the pane's pointer is merely passed on to the
    // closure that calls show().
    m_aside->ask([this, row, self, access, alike, reader = m_reader, target = targetOf(list.Items(row)),
                  others = std::move(others), group = std::move(group),
                  choice](const Tick &stillWanted) -> std::function<void()> {
        // Shared, because a std::function must be copyable and the images should not be copied
        // along with the closure.
        auto shown = std::make_shared<Shown>();
        shown->row = row;
        shown->preview = reader(target, access.get(), stillWanted);
        // An outdated question ends with an empty function, so its result does not reach show().
        // The same test stands before each member, since each may mean reading and decoding
        // another file.
        if (!stillWanted())
            return {};
        if (shown->preview.kind == PreviewKind::Picture)
            shown->picture = decodePreviewPicture(shown->preview, kPictureBound, shown->outcome, shown->pixels);
        if (!group.rows.empty()) {
            shown->groupSize = static_cast<int>(group.rows.size());
            shown->alike = alike;
            const QSize bound = alike ? kAlikeBound : kThumbnailBound;
            const int kept = keptMember(group, choice);
            for (std::size_t i = 0; i < others.size(); ++i) {
                if (!stillWanted())
                    return {};
                Shown::Member member;
                member.folder = fileText(others[i].path);
                member.name = fileText(others[i].name);
                member.kept = static_cast<int>(i) == kept;
                member.self = static_cast<int>(i) == self;
                // In a group of alike pictures the row appears among the others with its own
                // thumbnail. In other groups the row gets its name and marks only, as its content
                // already stands above the list.
                if (member.self && alike) {
                    // The row's own picture, decoded above, beside the others.
                    if (!shown->picture.isNull()) {
                        // The bound is cut to the picture's own size, so small ones are not
                        // enlarged: 1600 × 1200 becomes 160 × 120, while 100 × 50 stays. The pixel
                        // size named below it is the original one, not that of the decoded image.
                        member.thumbnail = shown->picture.scaled(shown->picture.size().boundedTo(bound),
                                                                 Qt::KeepAspectRatio, Qt::SmoothTransformation);
                        member.lines = messages::pixelSize(shown->pixels.width(), shown->pixels.height());
                    } else {
                        member.lines = problemText(shown->preview.problem);
                    }
                } else if (!member.self) {
                    const Preview look = reader(others[i], access.get(), stillWanted);
                    if (look.kind == PreviewKind::Picture) {
                        PictureOutcome outcome{};
                        QSize pixels;
                        member.thumbnail = decodePreviewPicture(look, bound, outcome, pixels);
                        // A picture that is too large or damaged gets neither thumbnail nor pixel
                        // size here, just its name.
                        if (outcome == PictureOutcome::Shown)
                            member.lines = messages::pixelSize(pixels.width(), pixels.height());
                    } else if (look.kind == PreviewKind::Text) {
                        member.lines = firstLines(look.lines, kMemberLines);
                    } else {
                        member.lines = problemText(look.problem);
                    }
                }
                shown->members.push_back(std::move(member));
            }
        }
        if (!stillWanted())
            return {};
        return [this, shown] { show(*shown); };
    });
}

// The empty state is a blank text box with picture and members hidden. With the shown row at -1, a
// valid wanted row is asked again when the pane next becomes visible.
void PreviewPane::clear()
{
    m_shownRow = -1;
    m_image = QImage();
    m_picture->clear();
    m_picture->hide();
    m_text->clear();
    m_text->show();
    m_facts->clear();
    m_membersTitle->hide();
    m_members->clear();
    m_members->hide();
}

void PreviewPane::show(const Shown &shown)
{
    const Preview &preview = shown.preview;
    m_image = shown.picture;
    QString text;
    const QString problem = problemText(preview.problem);
    // The kind says picture but the image is null, so the reason and a dump of the bytes go into
    // the text box. A picture that was decoded leaves the text empty.
    if (preview.kind == PreviewKind::Picture && shown.outcome != PictureOutcome::Shown) {
        // Shown as the bytes it holds.
        text = utf8(shown.outcome == PictureOutcome::TooLarge ? messages::kPreviewTooLarge : messages::kPreviewDamaged)
               + u'\n' + hexDump(preview.bytes);
    } else if (preview.kind == PreviewKind::Text || preview.kind == PreviewKind::Bytes) {
        text = (problem.isEmpty() ? QString() : problem + u'\n') + preview.lines
               + (preview.cut ? utf8(messages::kPreviewCut) : QString());
    } else if (preview.kind == PreviewKind::Nothing) {
        text = problem;
    }
    // Whether the image is null decides between picture and text box; shownText() relies on the
    // same test.
    const bool picture = !m_image.isNull();
    m_picture->setVisible(picture);
    m_text->setVisible(!picture);
    // A dump needs a fixed-width font for its columns to line up; real text takes the pane's own.
    m_text->setFont(preview.kind == PreviewKind::Text ? font() : QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setPlainText(text);
    if (picture)
        scalePicture();

    QStringList facts;
    const PreviewTarget &target = preview.target;
    // For an entry the path is that of the archive and the name is the one inside it, so they get
    // a line each, with the entry's own size. For a file on disk the two are joined as they are,
    // so the path has to end with its separator.
    if (target.archiveEntry) {
        facts << utf8(messages::kFactPath) + fileText(target.path);
        facts << utf8(messages::kFactEntry) + fileText(target.name);
        facts << utf8(messages::kFactSize) + formatByteTotal(static_cast<double>(target.size));
    } else {
        facts << utf8(messages::kFactPath) + fileText(target.path + target.name);
    }
    if (picture || shown.outcome == PictureOutcome::TooLarge)
        facts << messages::pixelSize(shown.pixels.width(), shown.pixels.height());
    if (preview.kind == PreviewKind::Text)
        facts << utf8(messages::kFactCoding) + codingName(preview.coding);
    const PreviewFacts &f = preview.facts;
    // The facts were not obtained when this is false, and all lines from here on are left out
    // rather than shown as zeros.
    if (f.known) {
        if (target.archiveEntry)
            facts << utf8(messages::kFactsOfArchive);
        facts << utf8(messages::kFactSize) + formatByteTotal(static_cast<double>(f.size));
        facts << utf8(messages::kFactModified) + timeText(f.modifiedNs);
        facts << utf8(messages::kFactChanged) + timeText(f.changedNs);
        facts << utf8(messages::kFactOwner)
                     + QStringLiteral("%1 (%2) / %3 (%4)")
                           .arg(QString::fromStdString(f.owner))
                           .arg(f.uid)
                           .arg(QString::fromStdString(f.group))
                           .arg(f.gid);
        facts << utf8(messages::kFactPermissions) + permissionText(f.mode);
        facts << utf8(messages::kFactLinks) + QString::number(f.links);
    }
    m_facts->setText(facts.join(u'\n'));

    // Deletes the old items as well; the list owns each item made with it as parent below.
    m_members->clear();
    const bool grouped = shown.groupSize > 0;
    m_membersTitle->setVisible(grouped);
    m_members->setVisible(grouped);
    if (grouped) {
        // Comes before the items are added, so they are laid out in the mode of this group and not
        // of the last one.
        showMembersAs(shown.alike);
        m_membersTitle->setText(shown.alike ? messages::alikeMembersTitle(shown.groupSize)
                                            : messages::groupMembersTitle(shown.groupSize));
        for (const Shown::Member &member : shown.members) {
            QString line = member.name;
            // The kept mark is put on last and so stands first: a row that is also the kept file
            // reads "【残す】【この行】" and then its name.
            if (member.self)
                line = utf8(messages::kThisRowMark) + line;
            if (member.kept)
                line = utf8(messages::kKeptMark) + line;
            // Side by side, the folder would make each picture's column as
            // wide as its text: it is the tip there.
            if (!shown.alike)
                line += u'\n' + member.folder;
            if (!member.lines.isEmpty())
                line += u'\n' + member.lines;
            auto *item = new QListWidgetItem(line, m_members);
            if (shown.alike)
                item->setToolTip(member.folder + member.name);
            if (!member.thumbnail.isNull())
                item->setIcon(QIcon(QPixmap::fromImage(member.thumbnail)));
        }
        // A group of 12 with 9 members listed ends in "ほか 3 個".
        const int more = shown.groupSize - static_cast<int>(shown.members.size());
        if (more > 0)
            new QListWidgetItem(messages::moreMembers(more), m_members);
    }
    // Takes back the reading note that showRow() put into the title.
    setWindowTitle(utf8(messages::kPreviewTitle));
    // Set before the signal, when all widgets are filled, so a receiver that asks for the shown
    // text, facts or members gets those of this row.
    m_shownRow = shown.row;
    emit rowShown(shown.row);
}

// Each mode sets again what the other changed, because the same list widget serves one group after
// another.
void PreviewPane::showMembersAs(bool alike)
{
    if (alike) {
        // Has to come before fitAlikeIcons(), which does nothing outside icon mode.
        m_members->setViewMode(QListView::IconMode);
        m_members->setFlow(QListView::LeftToRight);
        m_members->setWrapping(true);
        m_members->setResizeMode(QListView::Adjust);
        // Icon mode would otherwise let the user drag the pictures about.
        m_members->setMovement(QListView::Static);
        m_members->setWordWrap(true);
        m_members->setAccessibleName(utf8(messages::kPreviewAlikeName));
        fitAlikeIcons();
    } else {
        m_members->setViewMode(QListView::ListMode);
        m_members->setFlow(QListView::TopToBottom);
        m_members->setWrapping(false);
        m_members->setWordWrap(false);
        // An empty size turns the grid off; with the cells of the alike pictures left in place,
        // rows would keep that size.
        m_members->setGridSize(QSize());
        m_members->setIconSize(kThumbnailBound);
        m_members->setAccessibleName(utf8(messages::kPreviewMembersName));
    }
}

// Scales from the decoded image each time, not from the pixmap on show, so repeated resizing does
// not blur it. The picture is not enlarged: a 1600 × 1200 image in a label of 400 × 600 is drawn
// at 400 × 300, and one of 200 × 100 stays as it is.
void PreviewPane::scalePicture()
{
    if (m_image.isNull())
        return;
    const QSize room = m_picture->size().boundedTo(m_image.size());
    if (room.isEmpty())
        return;
    m_picture->setPixmap(QPixmap::fromImage(m_image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void PreviewPane::fitAlikeIcons()
{
    if (m_members->viewMode() != QListView::IconMode)
        return;
    // Two pictures side by side also in a narrow pane, each at most as
    // large as it was made; smaller than a thumbnail they tell nothing.
    // The room is counted without the scroll bar, which comes once the
    // pictures are more than the pane's height.
    constexpr int kBetween = 24;
    const int room = m_members->contentsRect().width() - m_members->verticalScrollBar()->sizeHint().width()
                     - 2 * m_members->spacing() - 2;
    // With a room of 300 the side is 150 - 12 = 138, and two cells of 138 + 12 fill the 300
    // exactly. A room of 400 gives 188, cut to 160; a room of 100 gives 38, raised to 64.
    const int side = std::clamp(room / 2 - kBetween / 2, kThumbnailBound.width() * 2 / 3, kAlikeBound.width());
    m_members->setIconSize(QSize(side, side));
    // Each cell as wide as its picture: the name and the pixel size under
    // it wrap there instead of widening the cell.
    const int lines = m_members->fontMetrics().lineSpacing() * 3;
    // The height leaves three text lines under the picture: with a side of 138 and a line spacing
    // of 15 it is 138 + 45 + 12 = 195.
    m_members->setGridSize(QSize(side + kBetween / 2, side + lines + kBetween / 2));
}

// Both calls return early when there is no picture or the list is not in icon mode.
void PreviewPane::resizeEvent(QResizeEvent *event)
{
    QDockWidget::resizeEvent(event);
    scalePicture();
    fitAlikeIcons();
}

// Empty while a picture is shown, even though the hidden text box still exists.
QString PreviewPane::shownText() const
{
    return m_image.isNull() ? m_text->toPlainText() : QString();
}

QString PreviewPane::shownFacts() const
{
    return m_facts->text();
}

// Gives the items as displayed, so marks, line breaks and the closing line for further members are
// part of the texts.
QStringList PreviewPane::shownMembers() const
{
    QStringList lines;
    for (int i = 0; i < m_members->count(); ++i)
        lines << m_members->item(i)->text();
    return lines;
}

} // namespace gravlin

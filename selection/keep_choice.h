#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TFile;

namespace gravlin {

/// What tells the copy that stays from the others of its content group.
/// The values are written to the settings file: never renumber them.
enum class KeepCriterion : uint8_t {
    /// The earliest modification time (the list's date; an unknown date
    /// never wins).
    OldestModified = 0,
    /// The latest modification time.
    NewestModified = 1,
    /// The shortest full path (folder and name, in characters).
    ShortestPath = 2,
    /// The longest full path.
    LongestPath = 3,
    /// A name that does not look like a copy of another of its group
    /// (looksLikeCopyName).
    NotCopyName = 4,
    /// Inside one of the reference folders (their subfolders included; an
    /// archive entry by its archive's place), the folders known by device
    /// and inode (ReferenceFolders).
    InsideReference = 5,
    /// Outside every reference folder.
    OutsideReference = 6,
    /// A file on disk rather than an archive entry.
    OnDisk = 7,
    /// An archive entry rather than a file on disk.
    InArchive = 8,
    /// The most pixels (width × height, recorded by "類似画像"; a file
    /// without one never wins).
    HigherResolution = 9,
    /// The most bytes.
    LargerFile = 10,
};

/// Every criterion, in the order the dialog offers them at first.
inline constexpr KeepCriterion kAllKeepCriteria[] = {
    KeepCriterion::OldestModified, KeepCriterion::NewestModified,   KeepCriterion::ShortestPath,
    KeepCriterion::LongestPath,    KeepCriterion::NotCopyName,      KeepCriterion::InsideReference,
    KeepCriterion::OutsideReference, KeepCriterion::OnDisk,         KeepCriterion::InArchive,
};

/// What the dialog offers besides when the groups are of alike pictures
/// (their files differ in pixels and bytes).
inline constexpr KeepCriterion kPictureKeepCriteria[] = {
    KeepCriterion::HigherResolution,
    KeepCriterion::LargerFile,
};

/// How "keep one of each" chooses the copy that stays in a content group:
/// the criteria in order, the first that tells two files apart decides;
/// where none does, the file earlier in the list stays. No criteria: the
/// first file of the list's order stays.
struct KeepChoice {
    std::vector<KeepCriterion> criteria;
    /// Absolute folders for InsideReference / OutsideReference.
    std::vector<std::string> referenceFolders;

    bool operator==(const KeepChoice &) const = default;
};

/// The ranks of a list's grouped files by a choice, worked out once for
/// each file when it is made: the reference folders looked at on disk
/// (ReferenceFolders), each name against the names of its group
/// (looksLikeCopyName). Choosing the file that stays then compares numbers
/// only. Made for one run: the list must not change while it is used.
class KeepRanks {
public:
    KeepRanks(const TFile &list, const KeepChoice &choice);

    /// Whether the file at index @p a of the list should stay rather than
    /// the one at @p b by the choice's criteria; false when no criterion
    /// tells them apart (the list order decides then).
    bool keepsBefore(int a, int b) const;

private:
    std::size_t m_width = 0;      // the number of criteria
    std::vector<int64_t> m_ranks; // m_width per file, in list order
};

/// The name a criterion has in the settings file ("oldest", "newest",
/// "shortest", "longest", "notcopy", "inside", "outside", "disk",
/// "archive", "resolution", "larger"), and back; an unknown name gives false.
std::string_view keepCriterionKey(KeepCriterion criterion);
bool keepCriterionFromKey(std::string_view key, KeepCriterion &criterion);

} // namespace gravlin

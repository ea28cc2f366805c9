#pragma once

#include <cstdint>
#include <optional>

#include <QDate>
#include <QString>
#include <QStringList>

namespace gravlin {

/// The automatic selection by folder chosen in the condition dialog.
enum class AutoSelectMode {
    /// "自動選択しない" (`rbNone`): nothing is selected by folder.
    None,
    /// "指定フォルダ内を選択" (`rbSelect`): files directly inside a chosen folder.
    InsideFolders,
    /// "指定フォルダ以外を選択" (`rbOtherSelect`): every other file.
    OutsideFolders,
};

/// The comparators of the size and the date condition; the values are their
/// positions in the comparator boxes.
enum class Comparator {
    /// "=": equal to the wanted value.
    Equal = 0,
    /// ">": greater.
    Greater = 1,
    /// ">=": greater or equal.
    GreaterOrEqual = 2,
    /// "<": less.
    Less = 3,
    /// "<=": less or equal.
    LessOrEqual = 4,
};

/// How alike two pictures must be for "類似画像". The values are the positions
/// of the condition dialog's choices.
enum class Similarity : uint8_t {
    /// "厳しい": re-encodings and small scalings only.
    Strict = 0,
    /// "標準": also croppings of a few per cent and changed pixels.
    Standard = 1,
    /// "緩い": also stronger edits; unrelated pictures of one plain layout
    /// may be joined.
    Loose = 2,
};

/// The condition the user stated in the condition dialog, as its controls
/// hold it when it closes with OK. The window reads the controls into this
/// value once (the comparators, the size and the day as the values their
/// texts name, see condition_texts.h); the selection rules read nothing
/// else.
struct Condition {
    /// "同一ファイル名" (`chkSameName`): files that share their name.
    bool sameName = false;
    /// "＆同一サイズ" (`chkAndSize`): same-name files must share their size too.
    bool andSameSize = false;
    /// "＆同一日" (`chkAndDate`): same-name files must share their date-time too.
    bool andSameDate = false;
    /// "同一サイズ" (`chkSameSize`): files that share their size.
    bool sameSize = false;
    /// "同一日" (`chkSameDate`): files that share their date-time.
    bool sameDate = false;
    /// "同一内容" (`chkSameContent`): files whose bytes are identical to
    /// those of another found file.
    bool sameContent = false;
    /// "＆同一内容" (`chkAndContent`): the same-name groups are split by
    /// content; a file is kept when another file of its group has the same
    /// bytes. Counts only with sameName.
    bool andSameContent = false;
    /// "類似画像" (`chkSimilar`): pictures that show the same image at another
    /// size or quality. In place of the content rules when both are asked.
    bool similarPictures = false;
    /// `cbSimilarity`: how alike they must be.
    Similarity similarity = Similarity::Standard;

    /// "指定ファイル名" (`chkFile`): files whose name matches the pattern.
    bool wantedName = false;
    /// `WantFile`: the wanted-name pattern ("*" and "?" wildcards).
    QString namePattern;
    /// "not" (`chkNot`): files whose name does not match instead.
    bool notMatching = false;

    /// "指定サイズ" (`chkSize`).
    bool wantedSize = false;
    /// `condSize`: the comparator; nothing when its text names none, and
    /// then no size holds.
    std::optional<Comparator> sizeComparator = Comparator::Equal;
    /// `WantSize`: the wanted size in bytes; nothing when the field holds no
    /// size (it is empty), and then the size rule marks nothing.
    std::optional<int64_t> sizeBytes;

    /// "指定日" (`chkDate`).
    bool wantedDate = false;
    /// `condDate`: the comparator; nothing when its text names none, and
    /// then no day holds.
    std::optional<Comparator> dateComparator = Comparator::Equal;
    /// `WantDate`: the wanted day; invalid when the field names no day (it
    /// is empty, or its text is no day), and then the date rule marks
    /// nothing.
    QDate day;

    /// `rbNone` / `rbSelect` / `rbOtherSelect`.
    AutoSelectMode autoSelect = AutoSelectMode::None;
    /// `SelectList`: the chosen folders, each ending in "/" (the root is "/").
    QStringList folders;
};

} // namespace gravlin

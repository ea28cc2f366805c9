/*
 * Turns a condition into bytes and back. Both directions use the same QDataStream version and the
 * same field order, behind a form number that the reader checks first. The stream carries no field
 * names, so a field added, moved or retyped on one side alone shifts everything after it. The
 * reader then maps the raw numbers to enum values and optionals, replacing those out of range.
 */
#include "session/condition_blob.h"

#include <optional>

#include <QDataStream>
#include <QIODevice>

namespace gravlin {

namespace {

// The form of the blob; form 1 had no "類似画像" (read as off).
constexpr qint32 kConditionFormat = 2;
constexpr qint32 kConditionFormatBeforePictures = 1;

std::optional<Comparator> comparatorFrom(bool present, qint32 value)
{
    if (!present || value < static_cast<qint32>(Comparator::Equal) || value > static_cast<qint32>(Comparator::LessOrEqual))
        return std::nullopt;
    return static_cast<Comparator>(value);
}

} // namespace

QByteArray encodeCondition(const Condition &c)
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    // An absent optional still writes a filler after its false flag, so the reader can read both
    // without a branch. Enums go out as qint32 to fix their width.
    out << kConditionFormat << c.sameName << c.andSameSize << c.andSameDate << c.sameSize << c.sameDate
        << c.sameContent << c.andSameContent << c.wantedName << c.namePattern << c.notMatching << c.wantedSize
        << c.sizeComparator.has_value() << static_cast<qint32>(c.sizeComparator.value_or(Comparator::Equal))
        << c.sizeBytes.has_value() << static_cast<qint64>(c.sizeBytes.value_or(0)) << c.wantedDate
        << c.dateComparator.has_value() << static_cast<qint32>(c.dateComparator.value_or(Comparator::Equal))
        << c.day << static_cast<qint32>(c.autoSelect) << c.folders << c.similarPictures
        << static_cast<qint32>(c.similarity);
    return blob;
}

bool decodeCondition(std::string_view bytes, Condition &c)
{
    const QByteArray blob = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QDataStream in(blob);
    in.setVersion(QDataStream::Qt_6_0);
    // Empty input leaves this at 0, which is neither form, so it is refused below.
    qint32 format = 0;
    in >> format;
    if (format != kConditionFormat && format != kConditionFormatBeforePictures)
        return false;
    bool hasSizeComparator = false, hasSize = false, hasDateComparator = false;
    qint32 sizeComparator = 0, dateComparator = 0, autoSelect = 0;
    qint64 sizeBytes = 0;
    in >> c.sameName >> c.andSameSize >> c.andSameDate >> c.sameSize >> c.sameDate >> c.sameContent
        >> c.andSameContent >> c.wantedName >> c.namePattern >> c.notMatching >> c.wantedSize >> hasSizeComparator
        >> sizeComparator >> hasSize >> sizeBytes >> c.wantedDate >> hasDateComparator >> dateComparator >> c.day
        >> autoSelect >> c.folders;
    qint32 similarity = static_cast<qint32>(Similarity::Standard);
    // These two fields are written last, so the reads above serve both forms.
    if (format == kConditionFormat)
        in >> c.similarPictures >> similarity;
    // One check covers all the reads, as QDataStream keeps its first error. Fields of c may
    // already be overwritten when this returns false.
    if (in.status() != QDataStream::Ok)
        return false;
    c.similarity = similarity >= 0 && similarity <= static_cast<qint32>(Similarity::Loose)
        ? static_cast<Similarity>(similarity) : Similarity::Standard;
    c.sizeComparator = comparatorFrom(hasSizeComparator, sizeComparator);
    c.dateComparator = comparatorFrom(hasDateComparator, dateComparator);
    // The flag decides, not the number: a stored size of 0 bytes stays distinct from no size.
    c.sizeBytes = hasSize ? std::optional<int64_t>(sizeBytes) : std::nullopt;
    switch (static_cast<AutoSelectMode>(autoSelect)) {
    case AutoSelectMode::InsideFolders:
    case AutoSelectMode::OutsideFolders:
        c.autoSelect = static_cast<AutoSelectMode>(autoSelect);
        break;
    default:
        c.autoSelect = AutoSelectMode::None;
    }
    return true;
}

} // namespace gravlin

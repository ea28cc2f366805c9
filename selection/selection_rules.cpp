/*
 * Turns the texts and options of a condition into `Selected` marks on the files of a list, and
 * marks into removals. The size and date rules parse their wanted value once before the loop; a
 * text that cannot be read marks nothing and still counts as success. Marks set before a marking
 * rule stay, whereas autoSelect overwrites the mark of every file. The two applyCondition
 * functions wrap list, condition and tick in a ListRuleSteps and let applyConditionSet run it,
 * differing only in the phase they pass.
 */
#include "selection/selection_rules.h"

#include <unordered_set>

#include <QFile>
#include <QLocale>

#include "common/display_format.h"
#include "common/dos_time.h"
#include "common/names.h"
#include "selection/rule_steps.h"

namespace gravlin {

namespace {

// Whether "value <comparator> wanted" holds; with no comparator it never
// does.
bool holds(std::optional<Comparator> comparator, int64_t value, int64_t wanted)
{
    if (!comparator)
        return false;
    switch (*comparator) {
    case Comparator::Equal:
        return value == wanted;
    case Comparator::Greater:
        return value > wanted;
    case Comparator::GreaterOrEqual:
        return value >= wanted;
    case Comparator::Less:
        return value < wanted;
    case Comparator::LessOrEqual:
        return value <= wanted;
    }
    return false;
}

// Packs a day into one number that orders as the calendar does: a month stays below 16 and a day
// below 32, so neither spills into the field above it. 2024-03-05 gives 2024 * 512 + 3 * 32 + 5 =
// 1036389.
int64_t dayKey(int year, int month, int day)
{
    return static_cast<int64_t>(year) * 512 + month * 32 + day;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Folder paths compared letter case aside, like the user's locale compares
// texts: a path that is valid UTF-8 is compared by its case-folded
// characters; one that is not (a name in some other encoding) by its bytes
// with only a-z and A-Z alike, so that two paths that differ in bytes the
// decoding cannot show are never taken for one another.
std::string folderKey(std::string_view path)
{
    bool ascii = true;
    for (const char c : path) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    std::string key;
    if (ascii) {
        key.reserve(path.size() + 1);
        key += 'U';
        for (const char c : path)
            key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return key;
    }
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    const QString decoded = QString::fromUtf8(bytes);
    // Decoding replaces invalid bytes, so only valid UTF-8 comes back as the same bytes. The
    // leading U or B keeps the two kinds of key from meeting. The ASCII branch above must build
    // the same key as this one would, because it is merely a shortcut past the decoding.
    if (decoded.toUtf8() == bytes)
        return 'U' + decoded.toCaseFolded().toStdString();
    return 'B' + foldedAscii(path);
}

} // namespace

bool markWantedNames(TFile &list, const SearchPattern &pattern, bool notMatching, const Tick &tick)
{
    const NameMatcher matcher(pattern);
    for (TAFile &file : list) {
        // Comparing the two bools with != flips the test when notMatching is set, so one loop
        // serves both directions.
        if (matcher.matches(file.Name) != notMatching)
            file.Selected = true;
        if (!tick())
            return false;
    }
    return true;
}

int comparatorIndex(const QString &text)
{
    static const char16_t *const items[] = {u"=", u">", u">=", u"<", u"<="};
    for (int i = 0; i < 5; ++i) {
        if (text.compare(QString::fromUtf16(items[i]), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::optional<Comparator> comparatorFor(const QString &text)
{
    const int index = comparatorIndex(text);
    if (index < 0)
        return std::nullopt;
    // The cast ties the order of the texts in comparatorIndex to the values of the Comparator
    // enumerators: a change to one needs the same change to the other.
    return static_cast<Comparator>(index);
}

std::optional<int32_t> readSizeText(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    if (i < n && text[i] == u'$') {
        ++i;
        // A bare "$" is refused, and the limit of eight digits keeps the value within 32 bits.
        if (i == n || n - i > 8)
            return std::nullopt;
        uint32_t value = 0;
        for (; i < n; ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        return static_cast<int32_t>(value);
    }
    bool negative = false;
    // A sign is looked for only after the "$" case, so "-$10" fails at the "$", which is no
    // decimal digit.
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return std::nullopt;
    int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        value = value * 10 + (u - u'0');
        // Checked after each digit, so a long text is refused well before the 64-bit value could
        // overflow. The bound is one above the largest int32_t, to let "-2147483648" through.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Refuses 2147483648 without a minus sign, which the loop let pass.
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

bool markBySize(TFile &list, const Condition &condition, const Tick &tick)
{
    if (condition.sizeText.isEmpty())
        return true;
    const std::optional<int32_t> wanted = readSizeText(condition.sizeText);
    if (!wanted)
        return true;
    const std::optional<Comparator> comparator = comparatorFor(condition.sizeComparator);
    for (TAFile &file : list) {
        if (holds(comparator, file.Size, *wanted))
            file.Selected = true;
        if (!tick())
            return false;
    }
    return true;
}

QDate readWantedDay(const QString &text)
{
    // The date dialog writes the day in this form, with the year in full.
    return QLocale().toDate(text, shortDateFormat());
}

bool markByDate(TFile &list, const Condition &condition, const Tick &tick)
{
    if (condition.dateText.isEmpty())
        return true;
    const QDate wanted = readWantedDay(condition.dateText);
    if (!wanted.isValid())
        return true;
    const std::optional<Comparator> comparator = comparatorFor(condition.dateComparator);
    const int64_t wantedDay = dayKey(wanted.year(), wanted.month(), wanted.day());
    for (TAFile &file : list) {
        // Only the day counts: the time of day is dropped. An unknown date
        // has no day and meets no date condition.
        DateTimeParts parts;
        if (unpackDosDateTime(file.Date, parts)
            && holds(comparator, dayKey(parts.year, parts.month, parts.day), wantedDay))
            file.Selected = true;
        if (!tick())
            return false;
    }
    return true;
}

namespace {

// Count() is read after the removal, so the list is compacted only when more files went than
// stayed: 600 removed of 1000 leave 400 and compact it, 500 removed do not.
int removeAndCompact(TFile &list, bool selected, const Tick &tick)
{
    const int removed = list.RemoveWhere([selected](const TAFile &f) { return f.Selected == selected; }, tick);
    // A filter often leaves a few files of a million: give the space back.
    if (removed > list.Count())
        list.Compact();
    return removed;
}

} // namespace

int removeUnselected(TFile &list, const Tick &tick)
{
    return removeAndCompact(list, false, tick);
}

int removeSelected(TFile &list, const Tick &tick)
{
    return removeAndCompact(list, true, tick);
}

std::vector<int> autoSelect(TFile &list, const Condition &condition)
{
    std::unordered_set<std::string> chosen;
    for (const QString &folder : condition.folders) {
        // The chosen folders become file-system bytes first, then go through the same folderKey as
        // the paths in the list; both sides need the same key form for the lookup to work.
        const QByteArray bytes = QFile::encodeName(folder);
        chosen.insert(folderKey(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    }
    const bool inside = condition.autoSelect == AutoSelectMode::InsideFolders;

    std::vector<int> selected;
    // Files of one folder mostly follow each other: look each folder up once.
    const std::string *lastPath = nullptr;
    bool lastFound = false;
    int index = 0;
    for (TAFile &file : list) {
        if (!lastPath || file.Path != *lastPath) {
            lastFound = !chosen.empty() && chosen.count(folderKey(file.Path)) > 0;
            // Keeps a pointer rather than a copy, so the path strings must stay in place and
            // unchanged while the loop runs.
            lastPath = &file.Path.string();
        }
        // With no folder chosen lastFound stays false: InsideFolders then selects nothing and any
        // other mode selects every file.
        file.Selected = inside ? lastFound : !lastFound;
        if (file.Selected)
            selected.push_back(index);
        ++index;
    }
    return selected;
}

bool applyConditionAfterSearch(TFile &list, const Condition &condition, SearchPattern &searchPattern,
                               const Tick &tick, ContentRun *content)
{
    // Reset here so that a ContentRun used again does not carry over the count of an earlier run.
    if (content)
        content->unreadable = 0;
    ListRuleSteps steps(list, condition, searchPattern, tick, content);
    // Aborted and Failed both become false here; a caller that must tell them apart needs the
    // RunOutcome of applyConditionSet, as runSearch uses it.
    return applyConditionSet(list, condition, steps, ApplyPhase::AfterSearch) == RunOutcome::Complete;
}

bool applyConditionForRefinement(TFile &list, const Condition &condition, SearchPattern &searchPattern,
                                 const Tick &tick, ContentRun *content)
{
    if (content)
        content->unreadable = 0;
    ListRuleSteps steps(list, condition, searchPattern, tick, content);
    return applyConditionSet(list, condition, steps, ApplyPhase::Refinement) == RunOutcome::Complete;
}

} // namespace gravlin

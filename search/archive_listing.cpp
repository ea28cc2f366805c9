#include "search/archive_listing.h"

#include <charconv>

#include "common/dos_time.h"

namespace gravlin {

namespace {

// Trims characters of code 32 or less (blanks and control characters) from
// both ends; bytes of multi-byte characters are above 127 and stay.
std::string_view trimmed(std::string_view text)
{
    auto low = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && low(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && low(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole text of decimal digits as a number; false for anything else.
template <class Int>
bool readDecimal(std::string_view text, Int &value)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool twoDigits(std::string_view text, std::size_t at, int &value)
{
    return at + 2 <= text.size() && readDecimal(text.substr(at, 2), value);
}

// "hh:mm:ss"; missing minutes or seconds count as 0, an empty time is midnight.
bool readTime(std::string_view text, DateTimeParts &parts)
{
    int *fields[3] = {&parts.hour, &parts.minute, &parts.second};
    for (int *field : fields)
        *field = 0;
    if (text.empty())
        return true;
    for (int *field : fields) {
        const std::size_t colon = text.find(':');
        if (!readDecimal(text.substr(0, colon), *field))
            return false;
        if (colon == std::string_view::npos)
            return true;
        text.remove_prefix(colon + 1);
    }
    return true;
}

} // namespace

std::string car(std::string_view text)
{
    const std::string_view t = trimmed(text);
    const std::size_t blank = t.find(' ');
    if (blank == std::string_view::npos)
        return {};
    return std::string(trimmed(t.substr(0, blank)));
}

std::string cdr(std::string_view text)
{
    const std::string_view t = trimmed(text);
    const std::size_t blank = t.find(' ');
    if (blank == std::string_view::npos)
        return std::string(t);
    return std::string(trimmed(t.substr(blank)));
}

int fullYear(int twoDigitYear)
{
    // A fixed window rather than one that moves with the clock: an archive
    // made today holds dates up to the end of the DOS range's first century,
    // and a date must not change its century as the years go by.
    return twoDigitYear >= 80 ? 1900 + twoDigitYear : 2000 + twoDigitYear;
}

int addListedEntries(const std::vector<std::string> &lines, const std::string &archivePath, TFile &list)
{
    const long long count = (static_cast<long long>(lines.size()) - 8) / 2;
    int added = 0;
    for (long long k = 1; k <= count; ++k) {
        const std::string &name = lines[static_cast<std::size_t>(2 * k + 3)];
        std::string fields = lines[static_cast<std::size_t>(2 * k + 4)];

        int64_t size = 0;
        if (!readDecimal(car(fields), size))
            continue;
        for (int i = 0; i < 3; ++i)
            fields = cdr(fields);
        const std::string date = car(fields);
        fields = cdr(fields);
        const std::string time = car(fields);

        DateTimeParts parts;
        int yy = 0;
        if (!twoDigits(date, 0, yy) || !twoDigits(date, 3, parts.month) || !twoDigits(date, 6, parts.day)
            || !readTime(time, parts))
            continue;
        parts.year = fullYear(yy);
        list.AddFile(name, archivePath, size, packDosDateTime(parts));
        ++added;
    }
    return added;
}

std::string listingFailureReason(const std::vector<std::string> &lines)
{
    static constexpr std::string_view lead = "Error: ";
    if (lines.size() < 2)
        return {};
    std::string_view reason = lines[1];
    if (reason.starts_with(lead))
        reason.remove_prefix(lead.size());
    return std::string(reason);
}

void searchLzh(TUnlha &unlha, const std::string &archivePath, TFile &list, const ShowListingFailure &showFailure)
{
    unlha.ResetOptions();
    unlha.ARCFileName = archivePath;
    unlha.ARCPattern = "*.*";
    unlha.BaseDirName.clear();
    unlha.Command = TUnlha::cmdView;
    const int result = unlha.Execute();
    if (result != 0)
        showFailure(kUnlhaErrorMessage, archivePath,
                    result == TUnlha::kNotLoaded ? std::string("the archiver library cannot be loaded")
                                                 : listingFailureReason(unlha.OutputLines));
    addListedEntries(unlha.OutputLines, archivePath, list);
    unlha.OutputLines.clear();
    unlha.OutputLines.shrink_to_fit();
}

} // namespace gravlin

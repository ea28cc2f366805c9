#pragma once

#include <cstdint>
#include <string>

#include <QString>

class QDate;

namespace gravlin {

// Texts shown to the user follow the default QLocale (the system's, unless a
// test or the program sets another), read at the moment of formatting.

/// A count or byte total as a whole number with the locale's group separator.
/// Totals are summed as doubles, which stay exact far beyond 32 bits.
QString formatWholeNumber(double value);

/// A byte total as shown in the count labels: "0 byte", "1 bytes", "15 bytes".
QString formatByteTotal(double bytes);

/// @p text when it has at most @p longest characters, else its beginning and
/// (more of) its end with "…" between, @p longest characters in all; a
/// character of two UTF-16 units is never cut in two.
QString shortenedInTheMiddle(const QString &text, int longest);

/// A size as plain decimal digits (the CSV form).
std::string plainNumber(int64_t value);

/// The date part of a DOS date-time in the form of shortDateFormat();
/// empty for 0 (unknown).
QString formatDosDate(uint32_t packed);

/// The time part of a DOS date-time with hours, minutes and seconds in the
/// locale's long time format without time zone; empty for 0 (unknown).
QString formatDosTime(uint32_t packed);

/// The one date form of every date the program shows or writes, as
/// QDate::toString takes it: the locale's short date format with the year in
/// four digits; "yyyy-MM-dd" (ISO) under the C/POSIX locale.
QString shortDateFormat();

/// The separator between the fields of shortDateFormat(): "/" in 2026/12/16,
/// "." in 16.12.2026, "-" in the ISO form.
QString dateSeparator();

/// The day as the status bar's clock shows it: two-digit year, month and day
/// in this order, whatever the locale's order, with dateSeparator() between
/// ("26/12/16", "26.12.16").
QString clockDay(const QDate &day);

/// The locale's separator between hours and minutes (":" unless the locale
/// writes another).
QString timeSeparator();

/// The locale's long time format with any time-zone field removed.
QString longTimeFormat();

} // namespace gravlin

#pragma once

#include <cstdint>
#include <optional>

#include <QDate>
#include <QString>

#include "selection/condition.h"

namespace gravlin {

// The texts of the condition dialog's size and date fields and comparator
// boxes, read once into the values a Condition holds.

/// The comparator a text names among "=", ">", ">=", "<", "<=" (compared
/// without regard to case); nothing for any other text, which never holds.
std::optional<Comparator> comparatorFor(const QString &text);

/// Reads a size text as the size field accepts it: leading blanks, then an
/// optional "+" or "-" and decimal digits within the signed 32-bit range, or
/// "$" and one to eight hexadecimal digits taken as a 32-bit pattern
/// ("$FFFFFFFF" is -1); nothing may follow.
/// @return the value, or nothing for any other text (the empty text too).
std::optional<int32_t> readSizeText(const QString &text);

/// Reads the wanted day from its text in the program's date form
/// (shortDateFormat(), the year in four digits), as the date dialog wrote it.
/// @return an invalid date when the text names no day (the empty text too).
QDate readWantedDay(const QString &text);

/// Reads the texts of the size comparator box and the size field into
/// @p condition's sizeComparator and sizeBytes (nothing where a text names
/// none).
void readSizeFields(Condition &condition, const QString &comparatorText, const QString &sizeText);

/// Reads the texts of the date comparator box and the date field into
/// @p condition's dateComparator and day (invalid where the text names none).
void readDateFields(Condition &condition, const QString &comparatorText, const QString &dayText);

} // namespace gravlin

#pragma once

#include <string_view>

#include <QByteArray>

#include "selection/condition.h"

namespace gravlin {

/// The condition as the session keeps it: every field, in a QDataStream of
/// a fixed version behind a number of its own form.
QByteArray encodeCondition(const Condition &condition);
/// Reads what encodeCondition wrote; false for bytes of another form or cut
/// short. A comparator or a selection mode it does not know reads as none.
bool decodeCondition(std::string_view bytes, Condition &condition);

} // namespace gravlin

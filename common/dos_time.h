#pragma once

#include <cstdint>

#include <QDateTime>

#include "common/dos_codec.h"

namespace gravlin {

/// The local date-time a DOS date-time stands for; invalid for 0.
QDateTime dosToDateTime(uint32_t packed);

} // namespace gravlin

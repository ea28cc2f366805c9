#include "search/messages.h"

#include "common/display_format.h"

namespace gravlin::search_messages {

QString foldersNotRead(uint64_t count)
{
    return formatWholeNumber(static_cast<double>(count)) + QString::fromUtf8(kFoldersNotReadSuffix);
}

} // namespace gravlin::search_messages

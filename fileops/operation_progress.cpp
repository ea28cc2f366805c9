#include "fileops/operation_progress.h"

namespace gravlin {

void OperationProgress::start(int total)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_now.done = 0;
    m_now.total = total;
    m_now.file.clear();
}

void OperationProgress::handling(const std::string &shownPath)
{
    // The text's memory is kept from one entry to the next: no allocation
    // per file once the longest name has been seen.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_now.file.assign(shownPath);
}

void OperationProgress::handled()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_now.done;
}

OperationProgress::Snapshot OperationProgress::snapshot() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

} // namespace gravlin

#include "search/file_texts.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace gravlin {

namespace {

// Blocks are aligned to their size, so a name finds its block's header by
// clearing the low bits of its address: no per-name pointer back.
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kHeaderSize = 16;

// While a thread still writes into a block it holds this many references at
// once; it gives back what it did not hand out when it moves on. So making a
// name costs no atomic operation, only copying and freeing one does.
constexpr int64_t kWriterHold = int64_t{1} << 40;

struct BlockHeader {
    std::atomic<int64_t> references;
};

BlockHeader *headerOf(const char *text)
{
    return reinterpret_cast<BlockHeader *>(reinterpret_cast<uintptr_t>(text) & ~(uintptr_t{kBlockSize} - 1));
}

char *newBlock(std::size_t size, int64_t references)
{
    void *block = std::aligned_alloc(kBlockSize, size);
    if (!block)
        throw std::bad_alloc();
    new (block) BlockHeader{references};
    return static_cast<char *>(block);
}

void dropReferences(BlockHeader *header, int64_t count)
{
    if (header->references.fetch_sub(count, std::memory_order_acq_rel) == count) {
        header->~BlockHeader();
        std::free(header);
    }
}

// Writes a name as [length][bytes][NUL] at `at`; returns the first byte.
const char *writeRecord(char *at, std::string_view text)
{
    const auto length = static_cast<uint32_t>(text.size());
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, text.data(), text.size());
    at[sizeof length + text.size()] = '\0';
    return at + sizeof length;
}

class NameArena {
public:
    NameArena() = default;
    NameArena(const NameArena &) = delete;
    NameArena &operator=(const NameArena &) = delete;
    ~NameArena() { retire(); }

    const char *store(std::string_view text)
    {
        const std::size_t need = sizeof(uint32_t) + text.size() + 1;
        if (kHeaderSize + need > kBlockSize) {
            // Longer than a block (a stored name in an archive may be):
            // a block of its own, still aligned so that the header is found.
            const std::size_t size = (kHeaderSize + need + kBlockSize - 1) / kBlockSize * kBlockSize;
            return writeRecord(newBlock(size, 1) + kHeaderSize, text);
        }
        if (!m_block || m_used + need > kBlockSize) {
            retire();
            m_block = newBlock(kBlockSize, kWriterHold);
            m_used = kHeaderSize;
        }
        const char *record = writeRecord(m_block + m_used, text);
        m_used += need;
        ++m_handedOut;
        return record;
    }

private:
    void retire()
    {
        if (!m_block)
            return;
        dropReferences(reinterpret_cast<BlockHeader *>(m_block), kWriterHold - m_handedOut);
        m_block = nullptr;
        m_handedOut = 0;
    }

    char *m_block = nullptr;
    std::size_t m_used = 0;
    int64_t m_handedOut = 0;
};

thread_local NameArena t_names;

} // namespace

NameText::NameText(std::string_view text)
{
    if (!text.empty())
        m_text = t_names.store(text);
}

void NameText::retain() const noexcept
{
    if (m_text)
        headerOf(m_text)->references.fetch_add(1, std::memory_order_relaxed);
}

void NameText::release() noexcept
{
    if (m_text) {
        dropReferences(headerOf(m_text), 1);
        m_text = nullptr;
    }
}

FolderText::FolderText(std::string_view text)
    : m_node(new Node{{1}, std::string(text)})
{
}

const std::string &FolderText::emptyString()
{
    static const std::string empty;
    return empty;
}

void FolderText::release() noexcept
{
    if (m_node && m_node->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete m_node;
    m_node = nullptr;
}

} // namespace gravlin

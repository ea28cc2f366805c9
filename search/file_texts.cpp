#include "search/file_texts.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace gravlin {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << NameText::kPlaceBits;
constexpr std::size_t kHeaderSize = 16;

// While a thread still writes into a block it holds this many references at
// once; it gives back what it did not hand out when it moves on. So making a
// name costs no atomic operation, only copying and freeing one does.
constexpr int64_t kWriterHold = int64_t{1} << 40;

struct BlockHeader {
    std::atomic<int64_t> references;
    uint32_t number;
};
static_assert(sizeof(BlockHeader) <= kHeaderSize);

// The free block numbers. Kept for the life of the process: names may be
// freed while static objects are destroyed.
struct BlockNumbers {
    std::mutex mutex;
    std::vector<uint32_t> free;
    uint32_t next = 0;
};

BlockNumbers &blockNumbers()
{
    // Room for every number at once, so that giving one back never
    // allocates (it happens where a name is let go, which cannot fail).
    static BlockNumbers *numbers = [] {
        auto *made = new BlockNumbers;
        made->free.reserve(NameText::kBlockCount);
        return made;
    }();
    return *numbers;
}

uint32_t takeBlockNumber()
{
    BlockNumbers &numbers = blockNumbers();
    const std::lock_guard lock(numbers.mutex);
    if (!numbers.free.empty()) {
        const uint32_t number = numbers.free.back();
        numbers.free.pop_back();
        return number;
    }
    if (numbers.next == NameText::kBlockCount)
        throw std::bad_alloc();
    return numbers.next++;
}

void giveBlockNumber(uint32_t number)
{
    BlockNumbers &numbers = blockNumbers();
    const std::lock_guard lock(numbers.mutex);
    numbers.free.push_back(number);
}

BlockHeader *headerOf(uint32_t handle, std::atomic<char *> *blocks)
{
    return reinterpret_cast<BlockHeader *>(blocks[handle >> NameText::kPlaceBits].load(std::memory_order_relaxed));
}

char *newBlock(std::size_t size, int64_t references, std::atomic<char *> *blocks)
{
    const uint32_t number = takeBlockNumber();
    void *block = std::malloc(size);
    if (!block) {
        giveBlockNumber(number);
        throw std::bad_alloc();
    }
    new (block) BlockHeader{{references}, number};
    blocks[number].store(static_cast<char *>(block), std::memory_order_relaxed);
    return static_cast<char *>(block);
}

void dropReferences(BlockHeader *header, int64_t count, std::atomic<char *> *blocks)
{
    if (header->references.fetch_sub(count, std::memory_order_acq_rel) == count) {
        const uint32_t number = header->number;
        blocks[number].store(nullptr, std::memory_order_relaxed);
        header->~BlockHeader();
        std::free(header);
        giveBlockNumber(number);
    }
}

std::size_t recordSize(std::string_view text)
{
    return (text.size() < NameText::kLongName ? 1 : 1 + sizeof(uint32_t)) + text.size() + 1;
}

// Writes a name as [length byte][bytes][NUL], or for a long one as
// [length][kLongName][bytes][NUL], at `at`; returns the first byte.
char *writeRecord(char *at, std::string_view text)
{
    if (text.size() >= NameText::kLongName) {
        const auto length = static_cast<uint32_t>(text.size());
        std::memcpy(at, &length, sizeof length);
        at += sizeof length;
    }
    *at++ = static_cast<char>(std::min<std::size_t>(text.size(), NameText::kLongName));
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    return at;
}

} // namespace

// Writes the names of one thread into its current block.
class NameArena {
public:
    NameArena() = default;
    NameArena(const NameArena &) = delete;
    NameArena &operator=(const NameArena &) = delete;
    ~NameArena() { retire(); }

    uint32_t store(std::string_view text)
    {
        const std::size_t need = recordSize(text);
        if (kHeaderSize + need > kBlockSize) {
            // Longer than a block (a stored name in an archive may be): a
            // block of its own; the text still starts in its first 64 KiB.
            char *block = newBlock(kHeaderSize + need, 1, m_blocks);
            return handleOf(block, writeRecord(block + kHeaderSize, text));
        }
        if (!m_block || m_used + need > kBlockSize) {
            retire();
            m_block = newBlock(kBlockSize, kWriterHold, m_blocks);
            m_used = kHeaderSize;
        }
        const char *record = writeRecord(m_block + m_used, text);
        m_used += need;
        ++m_handedOut;
        return handleOf(m_block, record);
    }

private:
    static uint32_t handleOf(char *block, const char *text)
    {
        return reinterpret_cast<BlockHeader *>(block)->number << NameText::kPlaceBits |
               static_cast<uint32_t>(text - block);
    }

    void retire()
    {
        if (!m_block)
            return;
        dropReferences(reinterpret_cast<BlockHeader *>(m_block), kWriterHold - m_handedOut, m_blocks);
        m_block = nullptr;
        m_handedOut = 0;
    }

    std::atomic<char *> *m_blocks = NameText::s_blocks;
    char *m_block = nullptr;
    std::size_t m_used = 0;
    int64_t m_handedOut = 0;
};

std::atomic<char *> NameText::s_blocks[NameText::kBlockCount];

namespace {
thread_local NameArena t_names;
} // namespace

NameText::NameText(std::string_view text)
{
    if (!text.empty())
        m_handle = t_names.store(text);
}

void NameText::retain() const noexcept
{
    if (m_handle != 0)
        headerOf(m_handle, s_blocks)->references.fetch_add(1, std::memory_order_relaxed);
}

void NameText::release() noexcept
{
    if (m_handle != 0) {
        dropReferences(headerOf(m_handle, s_blocks), 1, s_blocks);
        m_handle = 0;
    }
}

std::atomic<FolderText::Node *> FolderText::s_chunks[FolderText::kChunkCount];

namespace {

// The folder table's free places (1-based) as a chain through the places
// themselves: a free place's reference count holds the next free one, 0
// ending the chain. Kept for the life of the process: texts may be let go
// while static objects are destroyed.
struct FolderPlaces {
    std::mutex mutex;
    uint32_t firstFree = 0;
    uint64_t next = 1;
};

FolderPlaces &folderPlaces()
{
    static FolderPlaces *places = new FolderPlaces;
    return *places;
}

} // namespace

FolderText::FolderText(std::string_view text)
{
    constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
    std::string made(text);
    FolderPlaces &places = folderPlaces();
    {
        const std::lock_guard lock(places.mutex);
        if (places.firstFree != 0) {
            m_place = places.firstFree;
            places.firstFree = node().references.load(std::memory_order_relaxed);
        } else {
            if (places.next > UINT32_MAX)
                throw std::bad_alloc();
            const auto place = static_cast<uint32_t>(places.next);
            const uint32_t chunk = (place - 1) >> kChunkBits;
            if (!s_chunks[chunk].load(std::memory_order_relaxed))
                s_chunks[chunk].store(new Node[kChunkSize], std::memory_order_relaxed);
            ++places.next;
            m_place = place;
        }
    }
    Node &taken = node();
    taken.text.swap(made);
    taken.references.store(1, std::memory_order_relaxed);
}

const std::string &FolderText::emptyString()
{
    static const std::string empty;
    return empty;
}

void FolderText::release() noexcept
{
    if (m_place == 0)
        return;
    Node &gone = node();
    if (gone.references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::string().swap(gone.text);
        FolderPlaces &places = folderPlaces();
        const std::lock_guard lock(places.mutex);
        gone.references.store(places.firstFree, std::memory_order_relaxed);
        places.firstFree = m_place;
    }
    m_place = 0;
}

} // namespace gravlin

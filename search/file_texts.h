#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace gravlin {

class NameArena;

/// The read-only string interface shared by the found file's texts: whatever
/// the rest of the program asks of a `const std::string` (size, find, substr,
/// comparisons, concatenation, conversion to std::string and
/// std::string_view) works on a name or a folder text too.
template <class Derived>
class TextInterface {
public:
    using size_type = std::size_t;
    using value_type = char;
    using const_iterator = const char *;
    static constexpr size_type npos = std::string_view::npos;

    std::string_view view() const { return self().view(); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }

    /// Always ends in a NUL byte.
    const char *c_str() const { return view().data(); }
    const char *data() const { return view().data(); }
    size_type size() const { return view().size(); }
    size_type length() const { return view().size(); }
    bool empty() const { return view().empty(); }
    char operator[](size_type i) const { return view()[i]; }
    char front() const { return view().front(); }
    char back() const { return view().back(); }
    const char *begin() const { return view().data(); }
    const char *end() const { return view().data() + view().size(); }

    template <class... A>
    size_type find(A &&...a) const { return view().find(std::forward<A>(a)...); }
    template <class... A>
    size_type rfind(A &&...a) const { return view().rfind(std::forward<A>(a)...); }
    template <class... A>
    size_type find_first_of(A &&...a) const { return view().find_first_of(std::forward<A>(a)...); }
    template <class... A>
    size_type find_last_of(A &&...a) const { return view().find_last_of(std::forward<A>(a)...); }
    template <class... A>
    size_type find_first_not_of(A &&...a) const { return view().find_first_not_of(std::forward<A>(a)...); }
    template <class... A>
    size_type find_last_not_of(A &&...a) const { return view().find_last_not_of(std::forward<A>(a)...); }
    template <class... A>
    int compare(A &&...a) const { return view().compare(std::forward<A>(a)...); }
    bool starts_with(std::string_view s) const { return view().starts_with(s); }
    bool starts_with(char c) const { return view().starts_with(c); }
    bool ends_with(std::string_view s) const { return view().ends_with(s); }
    bool ends_with(char c) const { return view().ends_with(c); }
    bool contains(std::string_view s) const { return view().find(s) != npos; }
    bool contains(char c) const { return view().find(c) != npos; }
    /// A copy, as std::string::substr gives.
    std::string substr(size_type pos = 0, size_type n = npos) const { return std::string(view().substr(pos, n)); }

private:
    const Derived &self() const { return static_cast<const Derived &>(*this); }
};

template <class T>
concept FileTextType = std::is_base_of_v<TextInterface<std::remove_cvref_t<T>>, std::remove_cvref_t<T>>;

template <class T>
concept TextLike = std::convertible_to<const T &, std::string_view>;

template <class A, class B>
    requires(FileTextType<A> || FileTextType<B>) && TextLike<A> && TextLike<B>
bool operator==(const A &a, const B &b)
{
    return std::string_view(a) == std::string_view(b);
}

template <class A, class B>
    requires(FileTextType<A> || FileTextType<B>) && TextLike<A> && TextLike<B>
std::strong_ordering operator<=>(const A &a, const B &b)
{
    return std::string_view(a) <=> std::string_view(b);
}

template <class A, class B>
    requires(FileTextType<A> || FileTextType<B>) && TextLike<A> && TextLike<B>
std::string operator+(const A &a, const B &b)
{
    const std::string_view left(a);
    const std::string_view right(b);
    std::string out;
    out.reserve(left.size() + right.size());
    out.append(left).append(right);
    return out;
}

template <FileTextType A>
std::string operator+(const A &a, char c)
{
    std::string out(a.view());
    out.push_back(c);
    return out;
}

template <FileTextType A>
std::string operator+(char c, const A &a)
{
    std::string out(1, c);
    out.append(a.view());
    return out;
}

template <FileTextType A>
std::ostream &operator<<(std::ostream &out, const A &a)
{
    return out << a.view();
}

/// A file name (or an archive entry's stored name). The text lives in a block
/// of 64 KiB shared with the names made next to it on the same thread, so a
/// scan of a million files makes some four hundred allocations for their
/// names instead of one per long name; a block is given back when no name in
/// it is left. Copies share the text (a counted reference to the block), so
/// a found file may be copied, moved and kept after its list is gone.
///
/// Four bytes: the number of the block (one of the 65,536 the process can
/// hold at once, 4 GiB of names) and the text's place in it. A name shorter
/// than 255 bytes has its length in the byte before it.
class NameText : public TextInterface<NameText> {
public:
    NameText() noexcept = default;
    NameText(std::string_view text);
    NameText(const char *text)
        : NameText(std::string_view(text))
    {
    }
    NameText(const std::string &text)
        : NameText(std::string_view(text))
    {
    }
    NameText(const NameText &other) noexcept
        : m_handle(other.m_handle)
    {
        retain();
    }
    NameText(NameText &&other) noexcept
        : m_handle(std::exchange(other.m_handle, 0))
    {
    }
    NameText &operator=(const NameText &other) noexcept
    {
        NameText copy(other);
        swap(copy);
        return *this;
    }
    NameText &operator=(NameText &&other) noexcept
    {
        NameText taken(std::move(other));
        swap(taken);
        return *this;
    }
    NameText &operator=(std::string_view text)
    {
        NameText made(text);
        swap(made);
        return *this;
    }
    NameText &operator=(const std::string &text) { return *this = std::string_view(text); }
    NameText &operator=(const char *text) { return *this = std::string_view(text); }
    ~NameText() { release(); }

    void swap(NameText &other) noexcept { std::swap(m_handle, other.m_handle); }

    operator std::string() const { return std::string(view()); }

    std::string_view view() const
    {
        if (m_handle == 0)
            return std::string_view("", 0);
        const char *text = s_blocks[m_handle >> kPlaceBits].load(std::memory_order_relaxed) + (m_handle & kPlaceMask);
        const auto shortLength = static_cast<unsigned char>(text[-1]);
        if (shortLength != kLongName)
            return std::string_view(text, shortLength);
        uint32_t length;
        __builtin_memcpy(&length, text - 1 - sizeof length, sizeof length);
        return std::string_view(text, length);
    }

    /// The length byte of a name of 255 bytes or more, which has its length
    /// in the four bytes before that.
    static constexpr unsigned char kLongName = 0xFF;
    static constexpr unsigned kPlaceBits = 16;
    static constexpr uint32_t kPlaceMask = (uint32_t{1} << kPlaceBits) - 1;
    static constexpr std::size_t kBlockCount = std::size_t{1} << (32 - kPlaceBits);

private:
    friend class NameArena;
    void retain() const noexcept;
    void release() noexcept;

    // Every block's address by its number; a free number holds null.
    static std::atomic<char *> s_blocks[kBlockCount];

    // The block's number in the high bits, the text's first byte's place in
    // it in the low bits; 0 for the empty name (no text starts at a block's
    // first byte, its header is there).
    uint32_t m_handle = 0;
};

/// A folder text (or an archive's full file name), shared by all the found
/// files of that folder: one text per folder, a counted reference per file.
/// The text is held as a std::string, and `&file.Path` gives its address as
/// `const std::string *`, so code that remembers "the last folder seen" by
/// pointer keeps working while the file is alive.
///
/// Four bytes: the number of the folder's place in a table of the process
/// (places are reused as folders are let go), 0 for the empty text.
class FolderText : public TextInterface<FolderText> {
public:
    FolderText() noexcept = default;
    explicit FolderText(std::string_view text);
    FolderText(const FolderText &other) noexcept
        : m_place(other.m_place)
    {
        if (m_place != 0)
            node().references.fetch_add(1, std::memory_order_relaxed);
    }
    FolderText(FolderText &&other) noexcept
        : m_place(std::exchange(other.m_place, 0))
    {
    }
    FolderText &operator=(const FolderText &other) noexcept
    {
        FolderText copy(other);
        swap(copy);
        return *this;
    }
    FolderText &operator=(FolderText &&other) noexcept
    {
        FolderText taken(std::move(other));
        swap(taken);
        return *this;
    }
    FolderText &operator=(std::string_view text)
    {
        FolderText made(text);
        swap(made);
        return *this;
    }
    FolderText &operator=(const std::string &text) { return *this = std::string_view(text); }
    FolderText &operator=(const char *text) { return *this = std::string_view(text); }
    ~FolderText() { release(); }

    void swap(FolderText &other) noexcept { std::swap(m_place, other.m_place); }

    const std::string &string() const { return m_place != 0 ? node().text : emptyString(); }
    std::string_view view() const { return string(); }
    operator const std::string &() const { return string(); }

    /// True when both share one text (not only equal texts).
    bool sameTextAs(const FolderText &other) const { return m_place == other.m_place; }

    static constexpr unsigned kChunkBits = 12;
    static constexpr std::size_t kChunkCount = std::size_t{1} << (32 - kChunkBits);

private:
    struct Node {
        std::atomic<uint32_t> references{0};
        std::string text;
    };
    static const std::string &emptyString();
    void release() noexcept;
    Node &node() const
    {
        const uint32_t slot = m_place - 1;
        return s_chunks[slot >> kChunkBits].load(std::memory_order_relaxed)[slot & ((1u << kChunkBits) - 1)];
    }

    // The table's places, 4,096 to a chunk; a chunk once made stays.
    static std::atomic<Node *> s_chunks[kChunkCount];

    uint32_t m_place = 0;
};

} // namespace gravlin

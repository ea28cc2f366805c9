#include "search/found_file_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <utility>

#include <QLocale>
#include <QString>

#include "search/display_format.h"
#include "search/names.h"

void TFile::AddFile(std::string name, std::string path, int64_t size, uint32_t date)
{
    m_items.push_back(TAFile{std::move(name), std::move(path), size, date, false, false});
}

TAFile &TFile::Items(int index)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("TFile: list index out of bounds (" + std::to_string(index) + ")");
    return m_items[static_cast<std::size_t>(index)];
}

const TAFile &TFile::Items(int index) const
{
    return const_cast<TFile *>(this)->Items(index);
}

void TFile::Delete(int index)
{
    Items(index);
    m_items.erase(m_items.begin() + index);
}

void TFile::Exchange(int index1, int index2)
{
    std::swap(Items(index1), Items(index2));
}

void TFile::Clear()
{
    m_items.clear();
    m_items.shrink_to_fit();
}

namespace {

// Dense ranks of the entries' texts under the ASCII-folded order, so that the
// sort below compares integers instead of strings.
std::vector<int64_t> textRanks(const std::vector<TAFile> &items, bool byName)
{
    const auto text = [&](std::size_t i) -> const std::string & {
        return byName ? items[i].Name : items[i].Path;
    };
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return gravlin::compareAsciiFold(text(a), text(b)) < 0;
    });
    std::vector<int64_t> rank(items.size());
    int64_t current = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && gravlin::compareAsciiFold(text(order[k - 1]), text(order[k])) != 0)
            ++current;
        rank[order[k]] = current;
    }
    return rank;
}

std::vector<int64_t> sortKeys(const std::vector<TAFile> &items, int sortKey)
{
    switch (sortKey) {
    case 1: {
        std::vector<int64_t> keys(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            keys[i] = items[i].Size;
        return keys;
    }
    case 2: {
        std::vector<int64_t> keys(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            keys[i] = static_cast<int64_t>(items[i].Date);
        return keys;
    }
    case 3:
        return textRanks(items, false);
    default:
        return textRanks(items, true);
    }
}

} // namespace

void TFile::Sort()
{
    const std::size_t n = m_items.size();
    if (n < 2)
        return;

    // The selection sort puts at position i the lowest position of the rest
    // that holds the smallest (largest, when descending) key, then swaps.
    // A tournament tree over positions finds that position in O(log n) and is
    // mended at the two swapped positions after every step.
    std::vector<int64_t> key = sortKeys(m_items, SortKey);
    std::vector<std::size_t> at(n); // original index of the entry now at each position
    std::iota(at.begin(), at.end(), std::size_t{0});
    std::vector<char> done(n, 0);

    const bool ascending = Ascending;
    const auto better = [&](std::size_t a, std::size_t b) {
        // Is position a taken before position b?
        if (done[a] != done[b])
            return !done[a];
        if (key[a] != key[b])
            return ascending ? key[a] < key[b] : key[a] > key[b];
        return a < b;
    };

    std::size_t leaves = 1;
    while (leaves < n)
        leaves <<= 1;
    std::vector<std::size_t> tree(2 * leaves);
    for (std::size_t p = 0; p < leaves; ++p)
        tree[leaves + p] = p < n ? p : n - 1;
    const auto pick = [&](std::size_t a, std::size_t b) { return better(b, a) ? b : a; };
    for (std::size_t node = leaves - 1; node >= 1; --node)
        tree[node] = pick(tree[2 * node], tree[2 * node + 1]);
    const auto mend = [&](std::size_t position) {
        for (std::size_t node = (leaves + position) / 2; node >= 1; node /= 2)
            tree[node] = pick(tree[2 * node], tree[2 * node + 1]);
    };

    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t best = tree[1];
        std::swap(key[i], key[best]);
        std::swap(at[i], at[best]);
        done[i] = 1;
        mend(i);
        if (best != i)
            mend(best);
    }

    std::vector<TAFile> sorted;
    sorted.reserve(n);
    for (std::size_t p = 0; p < n; ++p)
        sorted.push_back(std::move(m_items[at[p]]));
    m_items = std::move(sorted);
}

namespace gravlin {

bool isCsvFileName(const std::string &fileName)
{
    const QString extension = QString::fromUtf8(extensionOf(fileName)).toLower();
    if (extension.isEmpty())
        return false;
    const int at = QStringLiteral(".txt.csv").indexOf(extension);
    return at > 0;
}

} // namespace gravlin

namespace {

// Formatting a date through the locale costs far more than writing a line, and
// a list holds few distinct days and times: remember each half once.
class DateTimeTexts {
public:
    // Returns false when the packed value is no valid date-time (then both
    // texts are empty).
    bool texts(uint32_t packed, const std::string *&date, const std::string *&time)
    {
        const Slot &d = m_dates[packed >> 16];
        const Slot &t = m_times[packed & 0xFFFF];
        if (!d.filled)
            fill(m_dates[packed >> 16], packed & 0xFFFF0000u, true);
        if (!t.filled)
            fill(m_times[packed & 0xFFFF], (packed & 0xFFFFu) | (1u << 21) | (1u << 16), false);
        if (!d.valid || !t.valid)
            return false;
        date = &d.text;
        time = &t.text;
        return true;
    }

private:
    struct Slot {
        bool filled = false;
        bool valid = false;
        std::string text;
    };

    static void fill(Slot &slot, uint32_t packed, bool wantDate)
    {
        slot.filled = true;
        const QString text = wantDate ? gravlin::formatDosDate(packed) : gravlin::formatDosTime(packed);
        slot.valid = !text.isEmpty();
        slot.text = text.toStdString();
    }

    std::vector<Slot> m_dates = std::vector<Slot>(65536);
    std::vector<Slot> m_times = std::vector<Slot>(65536);
};

class LineWriter {
public:
    explicit LineWriter(std::FILE *file)
        : m_file(file)
    {
        m_buffer.reserve(1 << 16);
    }

    LineWriter &operator<<(std::string_view text)
    {
        m_buffer.append(text);
        return *this;
    }

    bool endLine()
    {
        m_buffer.append("\r\n");
        return m_buffer.size() < (1 << 16) || flush();
    }

    bool flush()
    {
        if (m_buffer.empty())
            return m_ok;
        if (m_ok && std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size())
            m_ok = false;
        m_buffer.clear();
        return m_ok;
    }

private:
    std::FILE *m_file;
    std::string m_buffer;
    bool m_ok = true;
};

} // namespace

bool TFile::SaveToFile(const std::string &fileName) const
{
    std::FILE *file = std::fopen(fileName.c_str(), "wb");
    if (!file)
        return false;

    const bool csv = gravlin::isCsvFileName(fileName);
    const QLocale locale;
    DateTimeTexts dates;
    LineWriter out(file);
    static const std::string empty;

    bool ok = true;
    if (csv)
        out << "\"File Name\",\"Size\",\"Date\",\"Time\",\"Path\"";
    else
        out << "File Name , Size , Date , Time , Path";
    ok = out.endLine();

    for (auto it = m_items.begin(); ok && it != m_items.end(); ++it) {
        const TAFile &f = *it;
        const std::string *date = &empty;
        const std::string *time = &empty;
        if (!dates.texts(f.Date, date, time)) {
            date = &empty;
            time = &empty;
        }
        if (csv) {
            out << "\"" << f.Name << "\"," << gravlin::plainNumber(f.Size) << "," << *date << ","
                << *time << ",\"" << f.Path << "\"";
        } else {
            out << f.Name << " , " << locale.toString(static_cast<qlonglong>(f.Size)).toStdString()
                << " , " << *date << " , " << *time << " , " << f.Path;
        }
        ok = out.endLine();
    }
    ok = out.flush() && ok;
    if (std::fclose(file) != 0)
        ok = false;
    return ok;
}

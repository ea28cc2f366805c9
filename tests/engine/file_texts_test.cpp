#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "search/file_texts.h"
#include "search/found_file_list.h"

using gravlin::FolderText;
using gravlin::NameText;

// Counts the allocations made on a thread while it asks for them to be
// counted: letting a text go must not allocate (it happens in destructors,
// which cannot fail).
namespace {
thread_local bool t_counting = false;
std::atomic<int> g_counted{0};
} // namespace

void *operator new(std::size_t size)
{
    if (t_counting)
        g_counted.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

// A found file's texts are shared and live in blocks; whatever a caller does
// with them must still behave like a private std::string.

TEST(FileTexts, EntriesOutliveTheirListAndTheThreadThatMadeThem)
{
    std::vector<TAFile> kept;
    {
        TFile list;
        std::thread maker([&] {
            // Enough names to fill several blocks, and one longer than a block.
            for (int i = 0; i < 20000; ++i)
                list.AddFile("file number " + std::to_string(i) + ".txt", "/data/" + std::to_string(i / 100) + "/", i, 0);
            list.AddFile(std::string(70000, 'x'), "/long/", 1, 0);
        });
        maker.join();
        // The step of 997 puts list index k * 997 at kept[k]: 0 to 19940 gives 21 samples. The
        // last index, 20000, is no multiple of 997, so the long name is added once, by itself.
        for (int i = 0; i < list.Count(); i += 997)
            kept.push_back(list.Items(i));
        kept.push_back(list.Items(list.Count() - 1));
        list.Clear();
    }
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
        const int i = static_cast<int>(k) * 997;
        EXPECT_EQ(kept[k].Name, "file number " + std::to_string(i) + ".txt");
        EXPECT_EQ(kept[k].Path, "/data/" + std::to_string(i / 100) + "/");
        EXPECT_EQ(kept[k].Size, i);
    }
    EXPECT_EQ(kept.back().Name.size(), 70000u);
    EXPECT_EQ(kept.back().Name, std::string(70000, 'x'));
}

TEST(FileTexts, FilesOfOneFolderShareItsText)
{
    TFile list;
    list.AddFile("a", "/x/", 1, 0);
    list.AddFile("b", "/x/", 1, 0);
    list.AddFile("c", "/y/", 1, 0);
    list.AddFile("d", "/x/", 1, 0);
    EXPECT_TRUE(list.Items(0).Path.sameTextAs(list.Items(1).Path));
    EXPECT_FALSE(list.Items(1).Path.sameTextAs(list.Items(2).Path));
    // Only equal content is asked for here: another folder was listed in between, so sharing is
    // not required.
    EXPECT_EQ(list.Items(3).Path, list.Items(0).Path);
    // The address of the shared text, as callers that remember the last
    // folder take it.
    const std::string *first = &list.Items(0).Path.string();
    const std::string *second = &list.Items(1).Path.string();
    EXPECT_EQ(first, second);
    EXPECT_EQ(*first, "/x/");
}

TEST(FileTexts, ReadAndChangeLikeStrings)
{
    TAFile file;
    EXPECT_TRUE(file.Name.empty());
    EXPECT_STREQ(file.Name.c_str(), "");
    EXPECT_EQ(file.Path, "");
    file.Name = "Report.TXT";
    file.Path = std::string("/home/u/");
    TAFile copy = file;
    // The copy was taken first and must keep the old name.
    file.Name = "other";
    EXPECT_EQ(copy.Name, "Report.TXT");
    EXPECT_EQ(file.Name, "other");

    const TAFile &f = copy;
    EXPECT_EQ(f.Path + f.Name, "/home/u/Report.TXT");
    EXPECT_EQ("<" + f.Name + '>', "<Report.TXT>");
    EXPECT_EQ(f.Name.rfind('.'), 6u);
    EXPECT_EQ(f.Name.substr(7), "TXT");
    EXPECT_EQ(f.Path.back(), '/');
    EXPECT_TRUE(f.Path.starts_with("/home"));
    EXPECT_STREQ(f.Name.c_str(), "Report.TXT");
    const std::string asString = f.Name;
    const std::string_view asView = f.Path;
    EXPECT_EQ(asString, "Report.TXT");
    EXPECT_EQ(asView, "/home/u/");
    // Upper-case 'R' sorts before lower-case 'a', so this holds for a comparison by character
    // code.
    EXPECT_LT(f.Name, std::string("a"));
    EXPECT_NE(f.Name, f.Path);
}

// A name's length is kept in one byte up to 254 bytes and in four beyond:
// every length reads back whole, NUL-ended, wherever it falls in a block.
TEST(FileTexts, NamesOfEveryLengthReadBackWhole)
{
    const std::size_t lengths[] = {2, 3, 15, 253, 254, 255, 256, 257, 1000, 65000, 65518, 65519, 65520, 65536, 70000};
    for (const std::size_t filler : {std::size_t{0}, std::size_t{37}, std::size_t{40000}}) {
        TFile list;
        // Names before shift where the next ones fall in their block.
        if (filler > 0)
            list.AddFile(std::string(filler, 'f'), "/f/", 0, 0);
        for (const std::size_t length : lengths) {
            std::string name(length, static_cast<char>('a' + length % 26));
            name.front() = '<';
            name.back() = '>';
            list.AddFile(name, "/n/", static_cast<int64_t>(length), 0);
        }
        int i = filler > 0 ? 1 : 0;
        for (const std::size_t length : lengths) {
            const TAFile &file = list.Items(i++);
            SCOPED_TRACE(std::to_string(length) + " after " + std::to_string(filler));
            ASSERT_EQ(file.Name.size(), length);
            EXPECT_EQ(file.Name.front(), '<');
            EXPECT_EQ(file.Name.back(), '>');
            EXPECT_EQ(file.Name.view().find_first_not_of(static_cast<char>('a' + length % 26), 1), length - 1);
            EXPECT_EQ(file.Name.c_str()[length], '\0');
            EXPECT_EQ(file.Size, static_cast<int64_t>(length));
        }
    }
}

// Blocks of names and places of folder texts given back by one list are
// taken again by the next, on several threads at once: no text of a list
// still alive changes.
TEST(FileTexts, TextsGivenBackAreTakenAgainWithoutTouchingTheKept)
{
    constexpr int kThreads = 4;
    constexpr int kFiles = 30000;
    const auto nameOf = [](int t, int round, int i) {
        return "t" + std::to_string(t) + " r" + std::to_string(round) + " " + std::to_string(i) + ".dat";
    };
    const auto folderOf = [](int t, int round, int i) {
        return "/t" + std::to_string(t) + "/r" + std::to_string(round) + "/" + std::to_string(i / 50) + "/";
    };
    std::vector<TFile> kept(kThreads);
    std::vector<std::thread> makers;
    for (int t = 0; t < kThreads; ++t)
        makers.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                TFile passing;
                for (int i = 0; i < kFiles; ++i)
                    passing.AddFile(nameOf(t, round, i), folderOf(t, round, i), i, 0);
                if (round == 1)
                    for (int i = 0; i < kFiles; i += 2)
                        kept[t].AddFile(passing.Items(i).Name, passing.Items(i).Path, i, 0);
            }
        });
    for (std::thread &maker : makers)
        maker.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(kept[t].Count(), kFiles / 2);
        for (int k = 0; k < kept[t].Count(); ++k) {
            const TAFile &file = kept[t].Items(k);
            ASSERT_EQ(file.Name, nameOf(t, 1, 2 * k));
            ASSERT_EQ(file.Path, folderOf(t, 1, 2 * k));
        }
    }
}

// Many blocks of names and many folder places given back at once, first by
// the thread that made them and then by another: none of it allocates.
TEST(FileTexts, LettingTextsGoNeverAllocates)
{
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "let go on another thread" : "let go where made");
        std::vector<TFile> lists(3);
        for (int round = 0; round < 3; ++round)
            std::thread([&, round] {
                // Some 70 blocks of names and 8,000 folders in each list.
                for (int i = 0; i < 120000; ++i)
                    lists[round].AddFile("a file of round " + std::to_string(round) + " number " + std::to_string(i),
                                         "/r" + std::to_string(round) + "/" + std::to_string(i / 15) + "/", i, 0);
            }).join();
        std::vector<FolderText> folders;
        folders.reserve(5000);
        for (int i = 0; i < 5000; ++i)
            folders.emplace_back("/alone/" + std::to_string(i) + "/");
        const auto letGo = [&] {
            g_counted = 0;
            t_counting = true;
            for (TFile &list : lists)
                list.Clear();
            for (FolderText &folder : folders)
                folder = FolderText();
            t_counting = false;
        };
        if (elsewhere)
            std::thread(letGo).join();
        else
            letGo();
        EXPECT_EQ(g_counted.load(), 0);
        // What was given back is taken again and reads back whole.
        TFile again;
        again.AddFile("after", "/after/", 1, 0);
        EXPECT_EQ(again.Items(0).Name, "after");
        EXPECT_EQ(again.Items(0).Path, "/after/");
    }
}

// "類似画像": pictures made by the test on disk, alike and not, the rule over a
// real list (an LZH entry among them), and the BK-tree against a plain search.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTransform>

#include "archiver/archiver_library.h"
#include "fileops/link_replace.h"
#include "imaging/picture_hash.h"
#include "search/found_file_list.h"
#include "selection/content_cache.h"
#include "selection/content_reader.h"
#include "selection/content_rules.h"
#include "selection/keep_choice.h"
#include "selection/rule_steps.h"
#include "selection/similar_images.h"
#include "test_support.h"

namespace {

using gravlin::PictureHash;
using gravlin::Similarity;
using gravlin::test::TempDir;

// A picture with some shape: a gradient and a few discs and bars of the
// seed's colours.
QImage basePicture(uint32_t seed, int width = 640, int height = 480)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> colour(0, 255);
    QImage image(width, height, QImage::Format_RGB32);
    const int r0 = colour(random), g0 = colour(random), b0 = colour(random);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((r0 + x * 128 / width) % 256, (g0 + y * 128 / height) % 256, b0));
    for (int shape = 0; shape < 6; ++shape) {
        const int cx = static_cast<int>(random() % width), cy = static_cast<int>(random() % height);
        const int radius = 30 + static_cast<int>(random() % (height / 3));
        const QRgb fill = qRgb(colour(random), colour(random), colour(random));
        const bool disc = shape % 2 == 0;
        for (int y = std::max(0, cy - radius); y < std::min(height, cy + radius); ++y)
            for (int x = std::max(0, cx - radius); x < std::min(width, cx + radius); ++x) {
                const int dx = x - cx, dy = y - cy;
                if (!disc || dx * dx + dy * dy <= radius * radius)
                    image.setPixel(x, y, fill);
            }
    }
    return image;
}

std::string encoded(const QImage &image, const char *format, int quality = -1, const QString &text = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!text.isEmpty())
        writer.setText(QStringLiteral("Description"), text);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes.toStdString();
}

QImage filled(QRgb colour)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The files of a folder as a search lists them, in the order given.
TFile listOf(const TempDir &dir, const std::vector<std::string> &names)
{
    TFile list;
    for (const std::string &name : names)
        list.AddFile(name, dir.folder(), static_cast<int64_t>(gravlin::test::readFile(dir.folder() + name).size()), 1);
    return list;
}

gravlin::SimilarRun qtRun()
{
    gravlin::SimilarRun run;
    run.hasher = gravlin::imaging::qtPictureHasher();
    run.threads = 2;
    return run;
}

// Counts the pictures it decodes.
class CountingHasher : public gravlin::PictureHasher {
public:
    explicit CountingHasher(uint32_t method = gravlin::imaging::kDctHashMethod) : m_method(method) {}
    bool isPictureName(std::string_view name) const override { return m_qt->isPictureName(name); }
    uint32_t method() const override { return m_method; }
    bool hash(const uint8_t *data, std::size_t length, PictureHash &out) const override
    {
        ++decoded;
        return m_qt->hash(data, length, out);
    }
    mutable std::atomic<int> decoded{0};

private:
    uint32_t m_method;
    std::shared_ptr<const gravlin::PictureHasher> m_qt = gravlin::imaging::qtPictureHasher();
};

// A content cache in @p folder that records what was read at once (the
// test's files are younger than the usual settling time).
std::shared_ptr<gravlin::ContentCache> cacheIn(const std::string &folder)
{
    gravlin::ContentCache::Options options;
    options.settleNs = 0;
    return std::make_shared<gravlin::ContentCache>(folder, std::move(options));
}

// Why the cache would leave the files of @p folder out, or empty.
std::string notCachedWhy(std::string folder)
{
    if (folder.size() > 1 && folder.ends_with('/'))
        folder.pop_back();
    const auto identity = gravlin::identityAt(folder);
    gravlin::FileSystemId fs;
    if (!identity || !gravlin::lookAtFileSystem(folder, identity->device, fs))
        return "cannot look at the file system of " + folder;
    if (!gravlin::identityShowsEveryChange(fs.type))
        return "the temporary folder is on a file system the content cache leaves out";
    return {};
}

// Waits until the coarse clock of the file times is past @p path's times,
// so that a change made now shows in them.
void afterTheTimesOf(const std::string &path)
{
    const auto identity = gravlin::identityAt(path);
    const int64_t latest = identity ? std::max(identity->changedNs, identity->modifiedNs) : 0;
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec > latest)
            return;
    }
}

// The names of each group, in list order.
std::vector<std::vector<std::string>> groupsOf(const TFile &list)
{
    std::vector<std::vector<std::string>> groups;
    for (const TAFile &file : list) {
        if (file.ContentGroup == 0)
            continue;
        if (groups.size() < file.ContentGroup)
            groups.resize(file.ContentGroup);
        groups[file.ContentGroup - 1].push_back(file.Name);
    }
    return groups;
}

// The base and each way it may be changed, with whether the change still
// counts as the same picture at 標準.
struct Variant {
    const char *name;
    std::string bytes;
    bool alike;
};

std::vector<Variant> variantsOf(const QImage &base)
{
    QImage onePixel = base;
    onePixel.setPixel(100, 100, qRgb(255, 0, 0));
    const int dx = base.width() / 100, dy = base.height() / 100;
    return {
        {"half.png", encoded(base.scaled(base.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation), "png"), true},
        {"double.jpg", encoded(base.scaled(base.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation), "jpeg", 90),
         true},
        {"quality40.jpg", encoded(base, "jpeg", 40), true},
        {"cropped.png", encoded(base.copy(dx, dy, base.width() - 2 * dx, base.height() - 2 * dy), "png"), true},
        {"pixel.png", encoded(onePixel, "png"), true},
        {"described.jpg", encoded(base, "jpeg", 95, QStringLiteral("another description")), true},
        {"turned.png", encoded(base.transformed(QTransform().rotate(90)), "png"), false},
        {"unrelated.png", encoded(basePicture(977), "png"), false},
    };
}

TEST(SimilarPictures, EachChangeOfAPictureAtTheStandardSetting)
{
    const QImage base = basePicture(7);
    for (const Variant &variant : variantsOf(base)) {
        SCOPED_TRACE(variant.name);
        TempDir dir;
        dir.write("base.jpg", encoded(base, "jpeg", 92));
        dir.write(variant.name, variant.bytes);
        TFile list = listOf(dir, {"base.jpg", variant.name});
        const gravlin::SimilarResult result = gravlin::markSimilarPictures(list, Similarity::Standard, qtRun());
        ASSERT_EQ(result.outcome, gravlin::RunOutcome::Complete);
        EXPECT_EQ(result.unreadable, 0);
        EXPECT_EQ(list.Items(0).ContentGroup != 0, variant.alike);
        EXPECT_EQ(list.Items(1).ContentGroup != 0, variant.alike);
        EXPECT_EQ(list.Items(1).Selected, variant.alike);
        EXPECT_TRUE(list.SimilarGroups);
    }
}

TEST(SimilarPictures, TurnedAndUnrelatedPicturesAreAlikeAtNoSetting)
{
    const QImage base = basePicture(11);
    TempDir dir;
    std::vector<std::string> names{"base.png"};
    dir.write("base.png", encoded(base, "png"));
    for (const Variant &variant : variantsOf(base)) {
        if (!variant.alike) {
            dir.write(variant.name, variant.bytes);
            names.push_back(variant.name);
        }
    }
    for (const Similarity similarity : {Similarity::Strict, Similarity::Standard, Similarity::Loose}) {
        SCOPED_TRACE(static_cast<int>(similarity));
        TFile list = listOf(dir, names);
        gravlin::markSimilarPictures(list, similarity, qtRun());
        EXPECT_TRUE(groupsOf(list).empty());
    }
}

TEST(SimilarPictures, AllChangesFormOneGroupBesideTheOthers)
{
    const QImage base = basePicture(23);
    TempDir dir;
    std::vector<std::string> names{"base.jpg"};
    std::vector<std::string> alike{"base.jpg"};
    dir.write("base.jpg", encoded(base, "jpeg", 92));
    for (const Variant &variant : variantsOf(base)) {
        dir.write(variant.name, variant.bytes);
        names.push_back(variant.name);
        if (variant.alike)
            alike.push_back(variant.name);
    }
    // Blank pictures of two colours have no shape: alike to nothing, not
    // even to each other, and no error.
    dir.write("white.png", encoded(filled(qRgb(255, 255, 255)), "png"));
    dir.write("grey.png", encoded(filled(qRgb(128, 128, 128)), "png"));
    dir.write("grey.jpg", encoded(filled(qRgb(128, 128, 128)), "jpeg", 80));
    names.push_back("white.png");
    names.push_back("grey.png");
    names.push_back("grey.jpg");
    // Not a picture by its name: not looked at.
    dir.write("notes.txt", "text");
    names.push_back("notes.txt");
    TFile list = listOf(dir, names);
    const gravlin::SimilarResult result = gravlin::markSimilarPictures(list, Similarity::Standard, qtRun());
    EXPECT_EQ(result.unreadable, 0);
    EXPECT_EQ(result.hashed, static_cast<int>(names.size()) - 1);
    EXPECT_EQ(groupsOf(list), (std::vector<std::vector<std::string>>{alike}));
    // The pixel sizes went in with the groups.
    EXPECT_EQ(list.PicturePixelsOf(list.Items(0)), 640u * 480u);
    EXPECT_EQ(list.PicturePixelsOf(list.Items(1)), 320u * 240u);
}

TEST(SimilarPictures, ADamagedPictureIsCountedAndNotGrouped)
{
    const QImage base = basePicture(5);
    const std::string jpeg = encoded(base, "jpeg", 90);
    TempDir dir;
    dir.write("base.jpg", jpeg);
    dir.write("small.png", encoded(base.scaled(320, 240), "png"));
    dir.write("cut.jpg", jpeg.substr(0, 300));
    dir.write("noise.png", std::string(5000, '\x55'));
    TFile list = listOf(dir, {"base.jpg", "cut.jpg", "noise.png", "small.png"});
    const gravlin::SimilarResult result = gravlin::markSimilarPictures(list, Similarity::Standard, qtRun());
    EXPECT_EQ(result.unreadable, 2);
    EXPECT_EQ(result.unreadableNamed, (std::vector<std::string>{dir.folder() + "cut.jpg", dir.folder() + "noise.png"}));
    EXPECT_EQ(groupsOf(list), (std::vector<std::vector<std::string>>{{"base.jpg", "small.png"}}));
}

TEST(SimilarPictures, TwoPathsOfOneFileAreNoGroup)
{
    TempDir dir;
    dir.write("a.png", encoded(basePicture(3), "png"));
    ASSERT_EQ(::link((dir.folder() + "a.png").c_str(), (dir.folder() + "b.png").c_str()), 0);
    TFile list = listOf(dir, {"a.png", "b.png"});
    gravlin::markSimilarPictures(list, Similarity::Loose, qtRun());
    EXPECT_TRUE(groupsOf(list).empty());
}

TEST(SimilarPictures, AnEntryOfAnArchiveIsReadInMemory)
{
    std::string output;
    if (gravlin::test::shell("command -v jlha", output) != 0)
        GTEST_SKIP() << "jlha (jlha-utils) is not installed: no archive to make";
    gravlin::setArchiverLibraryPath(gravlin::test::kArchiverLibrary);
    const QImage base = basePicture(31);
    TempDir dir;
    dir.write("pack/inside.jpg", encoded(base, "jpeg", 85));
    ASSERT_EQ(gravlin::test::shell("cd '" + dir.folder() + "pack' && jlha a ../pictures.lzh inside.jpg", output), 0)
        << output;
    dir.write("outside.png", encoded(base.scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "png"));
    std::filesystem::remove_all(dir.path() / "pack");
    const std::string archive = dir.folder() + "pictures.lzh";
    const auto before = std::filesystem::last_write_time(archive);
    TFile list;
    list.AddFile("inside.jpg", archive, static_cast<int64_t>(encoded(base, "jpeg", 85).size()), 1);
    list.AddFile("outside.png", dir.folder(), static_cast<int64_t>(gravlin::test::readFile(dir.folder() + "outside.png").size()), 1);
    const gravlin::SimilarResult result = gravlin::markSimilarPictures(list, Similarity::Standard, qtRun());
    EXPECT_EQ(result.unreadable, 0);
    EXPECT_EQ(groupsOf(list), (std::vector<std::vector<std::string>>{{"inside.jpg", "outside.png"}}));
    // Nothing was written: the folder holds the two files it held.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
    EXPECT_EQ(std::filesystem::last_write_time(archive), before);

    // With the content cache the entry's hash is kept under its archive's
    // identity and its name, and found again without a decode.
    if (notCachedWhy(dir.folder()).empty()) {
        TempDir cacheDir;
        gravlin::SimilarRun run = qtRun();
        run.cache = cacheIn(cacheDir.folder());
        TFile again = list;
        gravlin::markSimilarPictures(again, Similarity::Standard, run);
        ASSERT_TRUE(run.cache->flush());
        const auto identity = gravlin::identityAt(archive);
        ASSERT_TRUE(identity);
        EXPECT_TRUE(run.cache->findPictures({gravlin::cacheKeyOf(*identity, true, "inside.jpg")})[0]);
        TFile third = list;
        const gravlin::SimilarResult cached = gravlin::markSimilarPictures(third, Similarity::Standard, run);
        EXPECT_EQ(cached.fromCache, 2);
        EXPECT_EQ(groupsOf(third), groupsOf(list));
    }
    gravlin::setArchiverLibraryPath({});
}

TEST(SimilarPictures, TheConditionGroupsPrunesAndKeepsByResolutionOrSize)
{
    const QImage base = basePicture(41);
    TempDir dir;
    dir.write("a_small.bmp", encoded(base.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "bmp"));
    dir.write("b_large.jpg", encoded(base, "jpeg", 30));
    dir.write("c_other.png", encoded(basePicture(43), "png"));
    TFile list = listOf(dir, {"c_other.png", "b_large.jpg", "a_small.bmp"});
    gravlin::Condition condition;
    condition.similarPictures = true;
    condition.sameContent = true; // "類似画像" takes its place
    gravlin::ContentRun run;
    run.pictureHasher = gravlin::imaging::qtPictureHasher();
    ASSERT_TRUE(gravlin::applyCondition(list, condition, gravlin::ApplyPhase::AfterSearch, gravlin::noTick, &run));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Name, "a_small.bmp");
    EXPECT_EQ(list.Items(0).ContentGroup, 1u);
    EXPECT_EQ(list.Items(1).ContentGroup, 1u);
    EXPECT_TRUE(list.HasContentGroups);
    EXPECT_TRUE(list.SimilarGroups);
    // The larger picture stays by its pixels, the larger file (the BMP,
    // against a JPEG of low quality) by its bytes.
    ASSERT_GT(list.Items(0).Size, list.Items(1).Size);
    const struct {
        gravlin::KeepCriterion criterion;
        const char *kept;
    } cases[] = {{gravlin::KeepCriterion::HigherResolution, "b_large.jpg"},
                 {gravlin::KeepCriterion::LargerFile, "a_small.bmp"}};
    for (const auto &c : cases) {
        gravlin::KeepChoice choice;
        choice.criteria = {c.criterion};
        EXPECT_EQ(gravlin::keepOneOfEachContent(list, choice), 1);
        for (const TAFile &file : list)
            EXPECT_EQ(file.Selected, file.Name != c.kept) << file.Name.c_str();
    }
    // Alike pictures hold other bytes: no hard link takes one's place.
    const gravlin::ReplaceResult replaced = gravlin::replaceMarked(list, gravlin::ReplaceMode::HardLink);
    ASSERT_EQ(replaced.left.size(), 1u);
    EXPECT_EQ(replaced.left[0].reason, gravlin::LeftReason::NotInGroup);
    EXPECT_EQ(gravlin::test::readFile(dir.folder() + "b_large.jpg"), encoded(base, "jpeg", 30));
}

// The hashes go into the content cache under each file's identity: a
// cache opened again gives them back without a picture decoded, and a file
// that changed is decoded again, so its old hash never makes a group.
TEST(SimilarPictures, HashesAreKeptInTheContentCacheUnderTheFilesIdentity)
{
    TempDir dir;
    TempDir cacheDir;
    if (const std::string why = notCachedWhy(dir.folder()); !why.empty())
        GTEST_SKIP() << why;
    const QImage base = basePicture(53);
    dir.write("a.png", encoded(base, "png"));
    // A BMP: another picture of its size has as many bytes.
    dir.write("b.bmp", encoded(base.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "bmp"));
    dir.write("c.png", encoded(basePicture(59), "png"));
    const std::vector<std::string> names{"a.png", "b.bmp", "c.png"};
    const auto hasher = std::make_shared<CountingHasher>();
    gravlin::SimilarRun run;
    run.hasher = hasher;
    run.threads = 2;
    run.cache = cacheIn(cacheDir.folder());
    ASSERT_TRUE(run.cache->usable());

    TFile first = listOf(dir, names);
    gravlin::SimilarResult result = gravlin::markSimilarPictures(first, Similarity::Standard, run);
    EXPECT_EQ(hasher->decoded.load(), 3);
    EXPECT_EQ(result.fromCache, 0);
    EXPECT_EQ(groupsOf(first), (std::vector<std::vector<std::string>>{{"a.png", "b.bmp"}}));
    ASSERT_TRUE(run.cache->flush());
    // Each record is under its file's device and inode, with its identity.
    const auto identity = gravlin::identityAt(dir.folder() + "b.bmp");
    ASSERT_TRUE(identity);
    const auto kept = run.cache->findPictures({gravlin::cacheKeyOf(*identity, false, {})})[0];
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->identity, *identity);
    EXPECT_EQ(kept->width, 320);
    EXPECT_EQ(kept->height, 240);

    // Opened again from its database: nothing is decoded, the same groups
    // and sizes come out.
    run.cache.reset();
    run.cache = cacheIn(cacheDir.folder());
    TFile second = listOf(dir, names);
    result = gravlin::markSimilarPictures(second, Similarity::Standard, run);
    EXPECT_EQ(hasher->decoded.load(), 3);
    EXPECT_EQ(result.fromCache, 3);
    EXPECT_EQ(groupsOf(second), groupsOf(first));
    EXPECT_EQ(second.PicturePixelsOf(second.Items(1)), 320u * 240u);

    // b.bmp now shows another picture, written in place with as many
    // bytes: only its times tell. It is decoded again and leaves the group,
    // while the others still come from the cache.
    afterTheTimesOf(dir.folder() + "b.bmp");
    {
        const std::string other = encoded(basePicture(61, 320, 240), "bmp");
        ASSERT_EQ(other.size(), gravlin::test::readFile(dir.folder() + "b.bmp").size());
        std::ofstream out(dir.folder() + "b.bmp", std::ios::binary | std::ios::in | std::ios::out);
        out.write(other.data(), static_cast<std::streamsize>(other.size()));
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(gravlin::identityAt(dir.folder() + "b.bmp")->inode, identity->inode);
    TFile third = listOf(dir, names);
    result = gravlin::markSimilarPictures(third, Similarity::Standard, run);
    EXPECT_EQ(hasher->decoded.load(), 4);
    EXPECT_EQ(result.fromCache, 2);
    EXPECT_TRUE(groupsOf(third).empty());

    // A hasher of another method takes none of these hashes.
    {
        gravlin::SimilarRun other = run;
        const auto otherHasher = std::make_shared<CountingHasher>(gravlin::imaging::kDctHashMethod + 1);
        other.hasher = otherHasher;
        TFile list = listOf(dir, names);
        EXPECT_EQ(gravlin::markSimilarPictures(list, Similarity::Standard, other).fromCache, 0);
        EXPECT_EQ(otherHasher->decoded.load(), 3);
    }

    // Cleared, the cache holds no hash either.
    ASSERT_TRUE(run.cache->clear());
    EXPECT_FALSE(run.cache->findPictures({gravlin::cacheKeyOf(*identity, false, {})})[0]);
}

TEST(SimilarPictures, WithoutADecoderEveryPictureIsUnread)
{
    TempDir dir;
    dir.write("a.png", encoded(basePicture(1), "png"));
    dir.write("b.png", encoded(basePicture(1), "png"));
    TFile list = listOf(dir, {"a.png", "b.png"});
    const gravlin::SimilarResult result = gravlin::markSimilarPictures(list, Similarity::Standard, {});
    EXPECT_EQ(result.unreadable, 2);
    EXPECT_TRUE(groupsOf(list).empty());
}

TEST(SimilarPictures, AnAbortChangesNoGroupAndNoMark)
{
    TempDir dir;
    const QImage base = basePicture(13);
    dir.write("a.png", encoded(base, "png"));
    dir.write("b.jpg", encoded(base, "jpeg", 70));
    TFile list = listOf(dir, {"a.png", "b.jpg"});
    list.Items(0).ContentGroup = 7;
    int asked = 0;
    const gravlin::SimilarResult result = gravlin::markSimilarPictures(list, Similarity::Standard, qtRun(), [&] {
        ++asked;
        return false;
    });
    EXPECT_EQ(result.outcome, gravlin::RunOutcome::Aborted);
    EXPECT_GE(asked, 1);
    EXPECT_EQ(list.Items(0).ContentGroup, 7u);
    EXPECT_EQ(list.Items(1).ContentGroup, 0u);
    EXPECT_FALSE(list.Items(1).Selected);
    EXPECT_FALSE(list.SimilarGroups);
}

TEST(HashTree, FindsExactlyThePairsOfAPlainSearch)
{
    std::mt19937_64 random(2024);
    // Clusters of nearby hashes among scattered ones, so that every
    // distance has pairs.
    std::vector<uint64_t> hashes;
    for (int cluster = 0; cluster < 60; ++cluster) {
        const uint64_t centre = random();
        for (int member = 0; member < 8; ++member) {
            uint64_t h = centre;
            const int flips = static_cast<int>(random() % 20);
            for (int f = 0; f < flips; ++f)
                h ^= uint64_t{1} << (random() % 64);
            hashes.push_back(h);
        }
    }
    for (int k = 0; k < 500; ++k)
        hashes.push_back(random());
    hashes.push_back(hashes[3]); // an equal hash twice
    gravlin::HashTree tree;
    for (std::size_t i = 0; i < hashes.size(); ++i)
        tree.add(hashes[i], static_cast<int>(i));
    for (const int threshold : {0, 1, 4, 10, 16, 24}) {
        SCOPED_TRACE(threshold);
        std::set<std::pair<int, int>> plain, found;
        for (int i = 0; i < static_cast<int>(hashes.size()); ++i)
            for (int j = 0; j < static_cast<int>(hashes.size()); ++j)
                if (gravlin::hashDistance(hashes[i], hashes[j]) <= threshold)
                    plain.emplace(i, j);
        std::vector<int> near;
        for (int i = 0; i < static_cast<int>(hashes.size()); ++i) {
            near.clear();
            tree.within(hashes[i], threshold, near);
            for (const int j : near)
                EXPECT_TRUE(found.emplace(i, j).second) << "found twice";
        }
        EXPECT_EQ(found, plain);
        EXPECT_GT(plain.size(), hashes.size());
    }
}

TEST(HashTree, GroupsJoinWhatIsAlikeToAnAlikeOneAndNeedTwoCopies)
{
    // 0 and 1 are 3 bits apart, 1 and 2 another 3: one group at 3; 3 is a
    // second path of the copy of 4; 5 stands alone.
    const std::vector<uint64_t> hashes{0x0, 0x7, 0x3F, 0xFF00, 0xFF00, 0xFFFFFFFF00000000};
    const std::vector<int> copy{0, 1, 2, 3, 3, 5};
    EXPECT_EQ(gravlin::groupAlikeHashes(hashes, copy, 3), (std::vector<int>{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(gravlin::groupAlikeHashes(hashes, copy, 2), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

} // namespace

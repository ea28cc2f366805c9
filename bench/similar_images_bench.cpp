// "類似画像" on a set of pictures made here: a few hundred bases, each as
// twelve changed copies (scaled, re-encoded, cropped 2 %, one pixel changed,
// other metadata), and unrelated pictures to make up the count. Prints the
// precision and recall of the pairs found at each similarity, and the time
// per picture of the rule (decode and hash on the threads, then the search)
// against findimagedupes on the same folder (when it is installed), and
// the time of the rule again once the content cache holds every hash.
//
//   similar_images_bench [pictures=10000] [rounds=3] [folder]
//   (GRAVLIN_SIMILAR_SWEEP=1 first prints the figures of each distance)

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>

#include "bench_support.h"
#include "imaging/picture_hash.h"
#include "search/found_file_list.h"
#include "selection/content_cache.h"
#include "selection/content_identity.h"
#include "selection/similar_images.h"

namespace {

using namespace gravlin;
namespace fs = std::filesystem;

// Measures how well and how fast the similar-pictures rule groups pictures whose true relations
// are known. The set is generated, or taken from a folder made before, and baseOf maps each file
// name to its base, with -1 for a picture of no base. Each timed run gets a fresh list from
// listOf, markSimilarPictures leaves its groups in ContentGroup, and scoreOf compares those groups
// with baseOf. Later stages time the rule with a filled content cache and then an outside program
// on the same folder, whose figures are set against the medians kept from the standard similarity.
constexpr int kCopiesPerBase = 12;

// Paints a colour gradient, then seven filled shapes over it, later ones covering earlier ones.
// All randomness comes from the seed, so one build paints the same picture for the same seed. The
// standard leaves the distribution's algorithm open, so another library may paint it differently.
// The height must be at least 3, since height / 3 is used as a divisor.
QImage basePicture(uint32_t seed, int width, int height)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> colour(0, 255);
    QImage image(width, height, QImage::Format_RGB32);
    const int r0 = colour(random), g0 = colour(random), b0 = colour(random);
    for (int y = 0; y < height; ++y) {
        // Rows are written as whole QRgb values, which holds only while the format has 32 bits per
        // pixel.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((r0 + x * 128 / width) % 256, (g0 + y * 128 / height) % 256, b0);
    }
    for (int shape = 0; shape < 7; ++shape) {
        const int cx = static_cast<int>(random() % width), cy = static_cast<int>(random() % height);
        // At a height of 360 the radius lies between 15 and 134.
        const int radius = 15 + static_cast<int>(random() % (height / 3));
        const QRgb fill = qRgb(colour(random), colour(random), colour(random));
        // Even numbers give discs and odd ones squares: four discs and three squares.
        const bool disc = shape % 2 == 0;
        // The centre may lie near an edge, so the box is clipped to the image: with cy 10 and
        // radius 50, rows 0 to 59 are painted.
        for (int y = std::max(0, cy - radius); y < std::min(height, cy + radius); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = std::max(0, cx - radius); x < std::min(width, cx + radius); ++x) {
                const int dx = x - cx, dy = y - cy;
                if (!disc || dx * dx + dy * dy <= radius * radius)
                    line[x] = fill;
            }
        }
    }
    return image;
}

// A quality of -1 leaves the choice to the format's writer. The text goes into the metadata and
// leaves the pixels alone.
void save(const QImage &image, const fs::path &file, const char *format, int quality = -1, const char *text = nullptr)
{
    QImageWriter writer(QString::fromStdString(file.string()), format);
    writer.setQuality(quality);
    if (text)
        writer.setText(QStringLiteral("Description"), QString::fromUtf8(text));
    // A file that is missing from the folder would still count among the true pairs of baseOf and
    // lower the recall, so a failed write ends the program.
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

// Writes the set; returns each file's base (-1: unrelated), by name.
std::map<std::string, int> makeSet(const fs::path &folder, int pictures)
{
    std::map<std::string, int> baseOf;
    // About three quarters of the set are copies: 10000 pictures give 7500 / 12 = 625 bases and
    // 2500 unrelated ones. There is at least one base, so a request for 5 pictures still writes
    // 12; unrelated is then negative and its loop does not run.
    const int bases = std::max(1, pictures * 3 / 4 / kCopiesPerBase);
    const int unrelated = pictures - bases * kCopiesPerBase;
    for (int b = 0; b < bases; ++b) {
        const QImage base = basePicture(static_cast<uint32_t>(b * 7919 + 1), 480, 360);
        QImage pixel = base;
        // Changing the pixel detaches this image from base, which shares its data until then and
        // must stay unchanged for the other copies.
        pixel.setPixel(200, 150, qRgb(255, 255, 255));
        // Integer division gives 9 columns and 7 rows for 480 x 360, so both crops measure 471 x
        // 353. One loses the left and top edges, the other the right and bottom.
        const int dx = base.width() * 2 / 100, dy = base.height() * 2 / 100;
        // Also enters the file in baseOf, so a copy named any other way would be unknown to
        // scoreOf. Each k must be used once per base, or a file would be overwritten when the
        // extension is the same too.
        const auto name = [&](int k, const char *ext) {
            const std::string n = "b" + std::to_string(b) + "_" + std::to_string(k) + "." + ext;
            baseOf[n] = b;
            return folder / n;
        };
        save(base, name(0, "jpg"), "jpeg", 92);
        save(base, name(1, "png"), "png");
        save(base.scaled(240, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), name(2, "png"), "png");
        save(base.scaled(360, 270, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), name(3, "jpg"), "jpeg", 80);
        save(base.scaled(960, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), name(4, "jpg"), "jpeg", 85);
        save(base, name(5, "jpg"), "jpeg", 30);
        save(base, name(6, "jpg"), "jpeg", 60);
        save(base.copy(dx, dy, base.width() - dx, base.height() - dy), name(7, "png"), "png");
        save(base.copy(0, 0, base.width() - dx, base.height() - dy), name(8, "jpg"), "jpeg", 90);
        save(pixel, name(9, "png"), "png");
        save(pixel, name(10, "jpg"), "jpeg", 75);
        // Same pixels and quality as copy 0, so the added text is what sets the two apart.
        save(base, name(11, "jpg"), "jpeg", 92, "other metadata");
    }
    for (int u = 0; u < unrelated; ++u) {
        const std::string n = "u" + std::to_string(u) + (u % 2 ? ".png" : ".jpg");
        save(basePicture(static_cast<uint32_t>(1000003 + u * 104729), 480, 360), folder / n, u % 2 ? "png" : "jpeg",
             85);
        // Unrelated pictures add no true pairs, so every found pair that holds one counts against
        // the precision.
        baseOf[n] = -1;
    }
    return baseOf;
}

std::string readWhole(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pairs among n files: 12 copies give 66, and 0 or 1 file gives none.
long long pairs(long long n)
{
    return n * (n - 1) / 2;
}

struct Score {
    double precision = 0;
    double recall = 0;
};

// Counts pairs of files, not groups. Say a base has 12 copies and one group holds 10 of them plus
// an unrelated picture, the other two staying ungrouped: 55 pairs are found, 45 are right and 66
// are true, so precision is 0.818 and recall 0.682.
Score scoreOf(const TFile &list, const std::map<std::string, int> &baseOf)
{
    std::map<int, long long> trueSize;
    for (const auto &[name, base] : baseOf)
        if (base >= 0)
            ++trueSize[base];
    long long truePairs = 0;
    for (const auto &[base, n] : trueSize)
        truePairs += pairs(n);
    // Counted by group and then by base, so a base split over two groups of 6 earns 15 + 15 right
    // pairs, not 66.
    std::map<uint32_t, std::map<int, long long>> found;
    std::map<uint32_t, long long> groupSize;
    for (const TAFile &file : list) {
        // Zero means no group; counted as one, it would pair all the ungrouped files with each
        // other.
        if (file.ContentGroup == 0)
            continue;
        ++groupSize[file.ContentGroup];
        // Throws if the name is missing, so baseOf must cover every file in the list.
        const int base = baseOf.at(file.Name);
        if (base >= 0)
            ++found[file.ContentGroup][base];
    }
    long long foundPairs = 0, right = 0;
    for (const auto &[group, n] : groupSize)
        foundPairs += pairs(n);
    for (const auto &[group, bases] : found)
        for (const auto &[base, n] : bases)
            right += pairs(n);
    Score score;
    // With no pairs found there are no wrong ones either, so precision is 1 while recall shows the
    // miss.
    score.precision = foundPairs ? static_cast<double>(right) / static_cast<double>(foundPairs) : 1.0;
    score.recall = truePairs ? static_cast<double>(right) / static_cast<double>(truePairs) : 1.0;
    return score;
}

TFile listOf(const fs::path &folder)
{
    TFile list;
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    // Directory order is unspecified; sorting gives every run the same list.
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files)
        list.AddFile(file.filename().string(), folder.string() + "/", static_cast<int64_t>(fs::file_size(file)), 1);
    return list;
}

// Precision and recall of groups by each distance, from hashes made once:
// how the similarities' thresholds were chosen.
void sweep(const fs::path &folder, const std::map<std::string, int> &baseOf)
{
    TFile list = listOf(folder);
    std::vector<uint64_t> hashes;
    // Both run parallel to hashes: hashes[k] belongs to the list item at[k], which is how a group
    // finds its way back to its file.
    std::vector<int> copy, at;
    int index = 0;
    for (const TAFile &file : list) {
        const std::string bytes = readWhole(folder / std::string(file.Name));
        PictureHash hash;
        // Unreadable and flat pictures get no hash and stay in group 0 at every threshold, which
        // can lower the recall but not the precision.
        if (imaging::hashPictureBytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), hash) && !hash.flat) {
            hashes.push_back(hash.bits);
            copy.push_back(index);
            at.push_back(index);
        }
        // Counts skipped files too, so the numbers in at remain list positions.
        ++index;
    }
    for (int threshold = 0; threshold <= 20; ++threshold) {
        const std::vector<int> group = groupAlikeHashes(hashes, copy, threshold);
        for (TAFile &file : list)
            file.ContentGroup = 0;
        for (std::size_t k = 0; k < group.size(); ++k)
            list.Items(at[k]).ContentGroup = static_cast<uint32_t>(group[k]);
        const Score score = scoreOf(list, baseOf);
        std::printf("  ≤ %2d bits: precision %.4f  recall %.4f\n", threshold, score.precision, score.recall);
    }
}

// Takes a copy because sorting reorders it, and needs at least one value. For an even count it
// returns the upper middle one: the third smallest of four.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string medianRange(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.3f ms [%.3f–%.3f]", values[values.size() / 2], values.front(), values.back());
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    // Must be set before the application object is built, which picks its platform then; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const fs::path folder = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "gravlin-similar-bench";
    fs::create_directories(folder);
    std::map<std::string, int> baseOf;
    const auto made = bench::Clock::now();
    // A folder that already holds files is used as it is, and the picture count asked for has no
    // effect.
    if (fs::is_empty(folder)) {
        baseOf = makeSet(folder, count);
    } else {
        // A set made before: the names tell the bases.
        for (const auto &entry : fs::directory_iterator(folder)) {
            const std::string n = entry.path().filename().string();
            // The number ends at the underscore: "b12_3.png" gives 12.
            baseOf[n] = n[0] == 'b' ? std::atoi(n.c_str() + 1) : -1;
        }
    }
    std::printf("%zu pictures in %s (made in %.1f s), %u cores, %d reader threads\n", baseOf.size(), folder.c_str(),
                bench::secondsSince(made), std::thread::hardware_concurrency(), defaultContentThreads());

    if (std::getenv("GRAVLIN_SIMILAR_SWEEP"))
        sweep(folder, baseOf);
    SimilarRun run;
    run.hasher = imaging::qtPictureHasher();
    // The medians at 標準, against findimagedupes below.
    double standardWall = 0, standardCpu = 0;
    for (const Similarity similarity : {Similarity::Strict, Similarity::Standard, Similarity::Loose}) {
        std::vector<double> perPicture, cpuPerPicture;
        Score score;
        for (int r = 0; r < rounds; ++r) {
            // Built before the clock starts, so listing the folder is not timed.
            TFile list = listOf(folder);
            const auto start = bench::Clock::now();
            // Covers all threads of this process, so processor time per picture can exceed wall
            // time.
            const double cpu = bench::cpuSeconds(RUSAGE_SELF);
            const SimilarResult result = markSimilarPictures(list, similarity, run);
            perPicture.push_back(bench::secondsSince(start) * 1000.0 / static_cast<double>(list.Count()));
            cpuPerPicture.push_back((bench::cpuSeconds(RUSAGE_SELF) - cpu) * 1000.0 / static_cast<double>(list.Count()));
            if (result.unreadable)
                std::printf("  %d not read\n", result.unreadable);
            // Scored after both clocks are read; the line printed below shows the last round's
            // score.
            score = scoreOf(list, baseOf);
        }
        std::printf("%-9s (≤ %2d bits): precision %.4f  recall %.4f  wall %s, processor %s per picture\n",
                    std::string(similarityKey(similarity)).c_str(), similarityThreshold(similarity), score.precision,
                    score.recall, medianRange(perPicture).c_str(), medianRange(cpuPerPicture).c_str());
        if (similarity == Similarity::Standard) {
            standardWall = median(perPicture);
            standardCpu = median(cpuPerPicture);
        }
    }

    // A second search of the same pictures with the content cache: the
    // first fills a cache of its own, the rounds after it time the search
    // that takes every hash from it.
    {
        // For a folder /x/set this is /x/set-cache. Cache files among the pictures would be listed
        // as pictures by listOf.
        const fs::path cacheFolder = folder.parent_path() / (folder.filename().string() + "-cache");
        // Leftovers of an earlier run would let the filling search find hashes already there.
        fs::remove_all(cacheFolder);
        SimilarRun cached = run;
        cached.cache = std::make_shared<ContentCache>(cacheFolder.string());
        TFile first = listOf(folder);
        // This search fills the cache and is not timed.
        markSimilarPictures(first, Similarity::Standard, cached);
        cached.cache->flush();
        std::vector<double> perPicture;
        int fromCache = 0;
        for (int r = 0; r < rounds; ++r) {
            TFile list = listOf(folder);
            const auto start = bench::Clock::now();
            fromCache = markSimilarPictures(list, Similarity::Standard, cached).fromCache;
            perPicture.push_back(bench::secondsSince(start) * 1000.0 / static_cast<double>(list.Count()));
        }
        std::printf("standard, again with the content cache (%d of %zu hashes from it): wall %s per picture\n",
                    fromCache, baseOf.size(), medianRange(perPicture).c_str());
        // Lets go of the cache before its folder is deleted.
        cached.cache.reset();
        fs::remove_all(cacheFolder);
    }

    if (!bench::installed("findimagedupes")) {
        std::printf("findimagedupes: not installed (scripts/deps.sh bench)\n");
        return 0;
    }
    // Its fingerprints are made anew each round (no database given).
    std::vector<double> perPicture, cpuPerPicture;
    for (int r = 0; r < rounds; ++r) {
        const std::string command = "findimagedupes -q -t 90% '" + folder.string() + "' > /dev/null 2>&1";
        const auto start = bench::Clock::now();
        // Counts only children that have been waited for; std::system waits, so the difference
        // covers this run.
        const double cpu = bench::cpuSeconds(RUSAGE_CHILDREN);
        // A failed run is reported, but its time still enters the medians.
        if (std::system(command.c_str()) != 0)
            std::printf("findimagedupes: ended with an error\n");
        perPicture.push_back(bench::secondsSince(start) * 1000.0 / static_cast<double>(baseOf.size()));
        cpuPerPicture.push_back((bench::cpuSeconds(RUSAGE_CHILDREN) - cpu) * 1000.0 / static_cast<double>(baseOf.size()));
    }
    std::printf("findimagedupes -t 90%%: wall %s, processor %s per picture\n", medianRange(perPicture).c_str(),
                medianRange(cpuPerPicture).c_str());
    // Below 1 the rule is the faster one: 2 ms against 8 ms prints 0.250.
    std::printf("standard against findimagedupes: %.3f of its wall time, %.3f of its processor time per picture\n",
                standardWall / median(perPicture), standardCpu / median(cpuPerPicture));
    return 0;
}

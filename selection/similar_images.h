#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/progress.h"
#include "selection/condition.h"
#include "selection/run_outcome.h"

class TFile;

namespace gravlin {

class ContentCache;

// "類似画像": pictures that show the same image at another size, at another
// quality, slightly cropped or with other metadata. Each picture found is
// decoded and reduced to a 64-bit perceptual hash; two pictures are alike
// when their hashes differ in few bits (the similarity's threshold). The
// hashes are searched in a BK-tree, so no pair is compared that the tree
// rules out; alike pictures are joined into groups (what is alike to an
// alike picture is in the same group). The paths of one copy (device and
// inode; an archive entry of one archive) are never a group by themselves.
// The decoding needs Qt's image plug-ins; it comes in through PictureHasher
// (imaging/ has the program's), so this rule itself stays in the engine.

/// The most bits two hashes may differ in for the pictures to be alike.
int similarityThreshold(Similarity similarity);

/// What a picture was reduced to.
struct PictureHash {
    uint64_t bits = 0;
    /// Its size in pixels as shown (turned by its orientation).
    int width = 0;
    int height = 0;
    /// One colour, or nearly: it has no shape to be known by, and is alike
    /// to no other picture.
    bool flat = false;
};

/// The bits in which two hashes differ.
inline int hashDistance(uint64_t a, uint64_t b)
{
    return __builtin_popcountll(a ^ b);
}

/// How a picture's bytes become its hash. Any thread may call it.
class PictureHasher {
public:
    virtual ~PictureHasher() = default;
    /// Whether a file of this name is looked at as a picture (its extension).
    virtual bool isPictureName(std::string_view name) const = 0;
    /// Which hash it makes, a number that changes whenever the hash of a
    /// picture would: a hash kept of another method is never taken.
    virtual uint32_t method() const = 0;
    /// Decodes the bytes and hashes the picture. @return false when they are
    /// no picture it can read (damaged, cut short, or too large)
    virtual bool hash(const uint8_t *data, std::size_t length, PictureHash &out) const = 0;
};

/// A BK-tree of 64-bit hashes under the Hamming distance: the hashes within
/// a distance of a hash are found without looking at most others.
class HashTree {
public:
    /// Adds a hash with a number of the caller's (an equal hash added again
    /// is kept beside it).
    void add(uint64_t hash, int value);
    /// Every value whose hash is at most @p distance bits from @p hash.
    void within(uint64_t hash, int distance, std::vector<int> &values) const;
    std::size_t size() const { return m_nodes.size(); }

private:
    struct Node {
        uint64_t hash = 0;
        int value = 0;
        // Children by their distance to this node (0 to 64).
        std::vector<std::pair<uint8_t, uint32_t>> children;
    };
    std::vector<Node> m_nodes;
};

/// The groups of alike hashes: per hash, its group (1, 2, ..., numbered by
/// their first member) or 0 when nothing else is alike. @p copy says which
/// hashes belong to one copy: a group needs two copies.
std::vector<int> groupAlikeHashes(const std::vector<uint64_t> &hashes, const std::vector<int> &copy, int threshold);

/// How the pictures of a search are read, and what the reading met.
struct SimilarRun {
    /// The decoder; null: no picture can be read (each counts as not read).
    std::shared_ptr<const PictureHasher> hasher;
    /// The content cache, where the hashes are kept under the identity of
    /// the file they were made of (an entry: its archive's, with its name);
    /// null: nowhere.
    std::shared_ptr<ContentCache> cache;
    /// Reader threads; 0 or less: defaultContentThreads().
    int threads = 0;
    /// Receives selection_messages::picturesProgress() lines at least
    /// every 100 ms while the pictures are read.
    ProgressText progress;
};

/// What reading the pictures met.
struct SimilarResult {
    RunOutcome outcome = RunOutcome::Complete;
    /// Pictures that could not be read (damaged, gone, changed while read,
    /// or no decoder); a flat picture is read, and alike to none.
    int unreadable = 0;
    /// The first five of them, by their full paths.
    std::vector<std::string> unreadableNamed;
    /// Pictures hashed (those whose hash the cache held included).
    int hashed = 0;
    /// Of those, the pictures whose hash the cache held.
    int fromCache = 0;
};

/// Runs "類似画像" on the whole list: every picture (by its name, as the
/// hasher tells) of size > 0, on disk or in an archive, is read on worker
/// threads and hashed; the pictures alike at the @p similarity are marked
/// and get their group in TAFile::ContentGroup (numbered in list order),
/// the identity of what was read (TFile::SetIdentity) and their pixel size
/// (TFile::SetPicturePixels); every other file's group is cleared (its mark
/// stays), and the list says that its groups are of alike pictures
/// (TFile::SimilarGroups). A file on disk must still be what it was when it
/// was first looked at while it is read; an archive entry's archive too.
/// With the run's cache, a picture whose hash it holds for exactly the
/// identity its file has now is not read (PictureHashCache), and each
/// picture read goes into it.
/// @return Complete, Aborted when the tick stopped it, or Failed when memory
///         or threads ran out: then no mark and no group is changed
SimilarResult markSimilarPictures(TFile &list, Similarity similarity, const SimilarRun &run,
                                  const Tick &tick = noTick);

/// The keys of the similarity in the settings file ("strict", "standard",
/// "loose"), and back; an unknown key gives false.
std::string_view similarityKey(Similarity similarity);
bool similarityFromKey(std::string_view key, Similarity &similarity);

} // namespace gravlin

#pragma once

#include <string>
#include <vector>

#include <sys/stat.h>

#include "archiver/lib/byte_source.h"
#include "archiver/lib/entry_decoder.h"
#include "archiver/lib/file_io.h"
#include "archiver/lib/header_reader.h"
#include "archiver/lib/lh5_encoder.h"
#include "archiver/lib/status.h"

namespace gravlin::lha {

/// Lists an archive file (see ListingWriter). The listing is produced also
/// when the archive is damaged: it then holds the entries before the damage
/// and the status tells the failure.
Status listArchive(const std::string &archivePath, const std::string &pattern, std::string &output);

/// Lists an archive held in a byte source (fuzzing, tests).
Status listSource(ByteSource &source, const std::string &shownPath, const std::string &pattern, std::string &output);

/// The file entry (not a directory entry) listed under exactly this name
/// (ListedNames: a second entry of one name is named with its number).
const EntryHeader *findEntry(const ArchiveLayout &layout, const std::string &name);

/// Opens an archive to read. A named pipe, device or folder is refused
/// without waiting for a writer: only regular files are opened.
Status openArchive(const std::string &path, UniqueFd &fd, struct stat &st);

/// The entry of exactly this listed name whose bytes may be read out: the
/// listing's own failure (read) or NotFound when there is none, UnsafeName
/// for a symbolic link.
Status locateEntry(const ArchiveLayout &layout, const Status &read, const std::string &archivePath,
                   const std::string &name, const EntryHeader *&entry);

/// The verdict of locateEntry on an entry found otherwise (null: none).
Status checkLocated(const EntryHeader *entry, const Status &read, const std::string &archivePath,
                    const std::string &name);

/// Splits an entry name into folder and file components; false when the name
/// is absolute or has an empty, "." or ".." component, i.e. could leave the
/// target folder or name no file.
bool splitSafeName(const std::string &name, std::vector<std::string> &parts);

/// What an extraction wrote, and the name it wrote it from.
struct ExtractedEntry {
    std::string file;     ///< the path written below the target folder (nameOnDisk of the listed name)
    std::string stored;   ///< the entry's stored name bytes, "/" between folders (EntryName::stored)
    uint8_t osId = 0;     ///< the OS id of the entry's header, 0 for none
};

/// Extracts the entry of exactly this listed name (ListedNames) into
/// baseDir + nameOnDisk(its listed name), creating the folders of the name
/// below baseDir. Never replaces an existing file (also one that appears
/// meanwhile); refuses unsafe names and links. The data is checked against
/// its CRC before the file gets its name, so a failure leaves no file. The
/// file gets the entry's last-write time.
/// @param written  when given, receives what was written on success
Status extractEntry(const std::string &archivePath, const std::string &name, const std::string &baseDir,
                    ExtractedEntry *written = nullptr);

/// Rewrites the archive without the entry of exactly this listed name
/// (ListedNames); the other entries are copied byte for byte. A damaged
/// archive is not changed.
Status deleteEntry(const std::string &archivePath, const std::string &name);

/// Rewrites the archive without the entries of exactly these listed names,
/// in one rewrite. Every name is resolved to its entry in one reading of the
/// archive before anything is written, so "a.txt\#2" is the second a.txt of
/// the archive as it was, whichever others go with it. Nothing is changed
/// when a name is empty or given twice (BadArguments) or names no entry
/// (NotFound), nor when the archive is damaged.
Status deleteEntries(const std::string &archivePath, const std::vector<std::string> &names);

/// The name a file is stored under: its path relative to baseDir when one
/// is given (the path must lie inside it), else the path less its leading
/// "/", as tar stores it; empty and "." folders are dropped. False when no
/// name is left, the path holds "..", or it lies outside baseDir.
bool storedNameFor(const std::string &filePath, const std::string &baseDir, std::string &stored);

/// Adds one file, compressed -lh5- (stored -lh0- when that is not smaller),
/// with a level-2 header, under storedNameFor's name, folders included, so
/// that files of one name from different folders never replace each other;
/// an entry of the same listed name is replaced (an update of that file);
/// the archive is created when missing. The name is stored in Shift-JIS
/// with OS id 'W' where it can be, else as it is (encodeNameForArchive).
Status addFile(const std::string &archivePath, const std::string &filePath, const std::string &baseDir = {},
               const EncoderSettings &settings = {});

/// Adds a file that is the extracted copy of another archive's entry, as
/// addFile does, but under that entry's own stored name bytes and OS id
/// (ExtractedEntry::stored; the OS id as Unix or else Windows, which read
/// alike), below `folder` (a folder path, stored
/// less its leading "/", in the entry's coding where it can be): the
/// entry's name keeps its bytes whatever they are.
Status addEntryCopy(const std::string &archivePath, const std::string &filePath, const std::string &folder,
                    const std::string &storedName, uint8_t osId);

/// Decodes every file entry of a source and checks it against its CRC,
/// passing the data to sink. Stops at the first failure.
Status testSource(ByteSource &source, const DataSink &sink);

} // namespace gravlin::lha

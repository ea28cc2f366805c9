/*
 * Gives C callers two ways into the archiver: one entry point that runs a list, extract, delete or
 * add command, and one that streams a single decoded entry to a callback. A command's C strings
 * become std::string, its options are parsed, and the work is handed to the archive functions,
 * whose Status comes back as an int code. Text for the caller, be it a listing, a written-file
 * report or an error message, travels in a malloc'ed buffer that the caller hands back to
 * gravlin_lha_free. Exceptions thrown by the work are turned into status codes.
 */
#include "archiver/lib/gravlin_lha.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

#include "archiver/lib/archive_ops.h"
#include "archiver/lib/entry_stream.h"
#include "common/hex_text.h"

#define GRAVLIN_LHA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using gravlin::lha::Code;
using gravlin::lha::Status;

// Null becomes an empty string, so an omitted archive argument ends in the "no archive given"
// failure instead of undefined behaviour.
std::string text(const char *value)
{
    return value ? std::string(value) : std::string();
}

// The switches of an add: "-n<hex>" the stored name, "-o<hex>" the OS id.
struct AddSwitches {
    bool storedGiven = false;
    std::string stored;
    uint8_t osId = 0;
};

Status readSwitches(int command, const std::string &options, AddSwitches &add)
{
    std::size_t at = 0;
    bool osGiven = false;
    for (;;) {
        at = options.find_first_not_of(" \t", at);
        if (at == std::string::npos)
            break;
        // With "-n61 -o57" the first word spans 0 to 4; for the second, starting at 5, no blank
        // follows, so the minimum turns npos into the size, 9.
        const std::size_t end = std::min(options.find_first_of(" \t", at), options.size());
        const std::string_view word = std::string_view(options).substr(at, end - at);
        at = end;
        std::string bytes;
        // A repeated switch, an empty name, a name holding a NUL byte, or a switch given to
        // another command fails this test and ends as an unknown option.
        if (command == GRAVLIN_LHA_ADD && word.starts_with("-n") && !add.storedGiven && gravlin::bytesOfHexText(word.substr(2), bytes)
            && !bytes.empty() && bytes.find('\0') == std::string::npos) {
            add.storedGiven = true;
            add.stored = bytes;
        } else if (command == GRAVLIN_LHA_ADD && word.starts_with("-o") && !osGiven && gravlin::bytesOfHexText(word.substr(2), bytes)
                   && bytes.size() == 1) {
            osGiven = true;
            add.osId = static_cast<uint8_t>(bytes[0]);
        } else {
            return Status::failure(Code::BadArguments, "unknown option: " + std::string(word));
        }
    }
    // Checked after the loop so that the switches may come in either order. Only the copy path
    // takes an OS id; a plain add would silently drop it.
    if (osGiven && !add.storedGiven)
        return Status::failure(Code::BadArguments, "-o is given without -n");
    return Status::success();
}

// The names of a delete, one a line; a listed name never holds a line feed.
std::vector<std::string> entryNames(const std::string &lines)
{
    // The result holds at least one name: empty text gives one empty name, and "a\nb\n" gives "a",
    // "b" and "", which deleteEntries refuses, so the text must not end in a line feed.
    std::vector<std::string> names;
    std::size_t from = 0;
    for (;;) {
        const std::size_t lf = lines.find('\n', from);
        names.push_back(lines.substr(from, lf == std::string::npos ? std::string::npos : lf - from));
        if (lf == std::string::npos)
            return names;
        from = lf + 1;
    }
}

Status run(int command, const std::string &archive, const std::string &name, const std::string &baseDir,
           const std::string &options, std::string &output)
{
    AddSwitches add;
    // Options are parsed before the archive is touched, so a bad switch leaves it unchanged.
    if (Status s = readSwitches(command, options, add); !s.ok())
        return s;
    if (archive.empty())
        return Status::failure(Code::BadArguments, "no archive given");
    switch (command) {
    case GRAVLIN_LHA_LIST:
        return gravlin::lha::listArchive(archive, name, output);
    case GRAVLIN_LHA_EXTRACT: {
        gravlin::lha::ExtractedEntry written;
        Status status = gravlin::lha::extractEntry(archive, name, baseDir, &written);
        // Hex keeps each value on its own line, whatever bytes the names hold.
        if (status.ok())
            output = "file=" + gravlin::hexText(written.file) + "\nstored=" + gravlin::hexText(written.stored)
                   + "\nos=" + gravlin::hexText(std::string(1, static_cast<char>(written.osId))) + "\n";
        return status;
    }
    case GRAVLIN_LHA_DELETE:
        return gravlin::lha::deleteEntries(archive, entryNames(name));
    case GRAVLIN_LHA_ADD:
        // Here name is the path of the file on disk. baseDir is the folder inside the archive for
        // a copy, but the folder the stored path is made relative to for a plain add.
        if (add.storedGiven)
            return gravlin::lha::addEntryCopy(archive, name, baseDir, add.stored, add.osId);
        return gravlin::lha::addFile(archive, name, baseDir);
    default:
        return Status::failure(Code::BadArguments, "unknown command");
    }
}

} // namespace

GRAVLIN_LHA_EXPORT int gravlin_lha_run(int command, const char *archive, const char *name, const char *base_dir,
                                       const char *options, char **output, size_t *output_length)
{
    // Cleared first, so the caller finds null and 0 even when the allocation below fails.
    if (output)
        *output = nullptr;
    if (output_length)
        *output_length = 0;
    std::string listing;
    Status status;
    // Nothing may cross into the caller as an exception.
    try {
        // The conversions stand inside the try because building the strings can itself run out of
        // memory.
        status = run(command, text(archive), text(name), text(base_dir), text(options), listing);
    } catch (const std::bad_alloc &) {
        status = Status::failure(Code::NoMemory, "out of memory");
    } catch (const std::exception &e) {
        status = Status::failure(Code::Internal, std::string("internal error: ") + e.what());
    } catch (...) {
        status = Status::failure(Code::Internal, "internal error");
    }

    if (output) {
        std::string result;
        try {
            // A damaged archive still yields the entries listed before the damage; the returned
            // code, not the text, tells the failure.
            result = command == GRAVLIN_LHA_LIST && !listing.empty() ? listing
                     : status.ok()                                   ? listing
                                                                     : status.message() + "\n";
        } catch (...) {
        }
        // One byte more than the text for the closing NUL, which the reported length leaves out.
        char *copy = static_cast<char *>(std::malloc(result.size() + 1));
        if (copy) {
            std::memcpy(copy, result.data(), result.size());
            copy[result.size()] = '\0';
            *output = copy;
            if (output_length)
                *output_length = result.size();
        }
    }
    return static_cast<int>(status.code());
}

GRAVLIN_LHA_EXPORT void gravlin_lha_free(char *output)
{
    std::free(output);
}

// Data reaches the sink before the CRC is checked, so a caller must discard what it received
// unless the result is Ok.
GRAVLIN_LHA_EXPORT int gravlin_lha_decode(const char *archive, const char *name, gravlin_lha_data_fn sink, void *user)
{
    if (!sink)
        return GRAVLIN_LHA_BAD_ARGUMENTS;
    Status status;
    // Nothing may cross into the caller as an exception, nor out of the
    // caller's callback into the decoder.
    try {
        status = gravlin::lha::streamEntry(text(archive), text(name), [&](const uint8_t *data, std::size_t length) {
            // A zero from the callback ends the decoding with the Stopped code.
            return sink(user, data, length) != 0;
        });
    } catch (const std::bad_alloc &) {
        status = Status::failure(Code::NoMemory, "out of memory");
    } catch (...) {
        status = Status::failure(Code::Internal, "internal error");
    }
    return static_cast<int>(status.code());
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// The archiver component (the result session's archiver): the command to
/// run and its names, handed to the archiver library as separate arguments.
/// The library is loaded once, from archiverLibraryPath(), at the first
/// Execute or by Load() at program start.
class TUnlha {
public:
    enum TCommand {
        cmdView,     ///< list the archive's entries into OutputLines
        cmdExtract,  ///< extract the entry ARCPattern into BaseDirName
        cmdDelete,   ///< delete the entries ARCPattern names (one a line) in one rewrite
        cmdAdd,      ///< add the file ARCPattern (a full path) to the archive
    };

    /// Execute's result when the library or its entry point is missing.
    static constexpr int kNotLoaded = -1;

    TCommand Command = cmdView;
    /// The archive file.
    std::string ARCFileName;
    /// The entry name (extract: exact, no wildcards), the entry names of a
    /// delete (exact, one a line: joinEntryNames), the file to add, or the
    /// pattern of a listing ("*.*" lists everything).
    std::string ARCPattern;
    /// The folder to extract into; for an add, the folder the stored name
    /// is relative to (none: the full path less its leading "/").
    std::string BaseDirName;
    /// Switches for the archiver (an add's "-n<hex> -o<hex>", see
    /// gravlin_lha.h); the default (empty) adds none.
    std::string Options;
    /// The archiver's output of the last Execute, one text per line (a
    /// listing for cmdView; for a cmdExtract that succeeded, what it wrote:
    /// "file=", "stored=" and "os=" lines, see gravlin_lha.h; a message
    /// otherwise). Execute replaces it.
    std::vector<std::string> OutputLines;

    /// Resets Options to its default, which adds no switch.
    void ResetOptions();

    /// Runs Command with the properties.
    /// @return 0 on success, the library's error code on failure, kNotLoaded
    ///         when the library cannot be loaded
    int Execute();

    /// Loads the archiver library and its entry points, once per library
    /// path. @return true when they are there
    static bool Load();

    /// Receives an entry's decoded bytes in order; returns false to stop.
    using EntrySink = std::function<bool(const uint8_t *data, std::size_t length)>;

    /// Decodes the entry of exactly this listed name into the sink, without
    /// writing any file. The bytes count only when the result is 0: a
    /// damaged entry (data that does not match its CRC, or that cannot be
    /// decoded) fails after some bytes may have been passed on.
    /// Once Load() has succeeded on one thread, any number of threads may
    /// decode at the same time (as long as nobody points the program at
    /// another library meanwhile).
    /// @return 0 when every byte came out and matched the CRC; the library's
    ///         error code otherwise (GRAVLIN_LHA_STOPPED when the sink
    ///         stopped); kNotLoaded when the library or this entry point is
    ///         missing
    static int DecodeEntry(const std::string &archive, const std::string &name, const EntrySink &sink);
};

namespace gravlin {

/// The entry names of one cmdDelete as its ARCPattern: one a line. Empty
/// when a name is empty or holds a line feed (no listed name does), which the
/// archiver refuses.
std::string joinEntryNames(const std::vector<std::string> &names);

/// Splits an output text into lines: each LF ends a line (a last line
/// without LF counts too); the text ends at its first NUL; nothing else is
/// removed.
std::vector<std::string> splitOutputLines(const char *text, std::size_t length);

} // namespace gravlin

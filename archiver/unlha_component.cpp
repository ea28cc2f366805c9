/*
 * Loads the archiver's shared library on demand and passes the component's commands and decode
 * requests to it through C function pointers. Execute and DecodeEntry first go through
 * ensureLoaded, which fills one process-wide record of entry points under a lock. They then read
 * that record without the lock, so the library path must not change while calls are running.
 * Execute turns the returned buffer into lines and hands the buffer back to the library; the
 * functions at the end build a delete's name list and split output text.
 */
#include "archiver/unlha_component.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <dlfcn.h>

#include "archiver/archiver_library.h"
#include "archiver/lib/gravlin_lha.h"

namespace {

// The loaded library's entry points. It stays loaded for the rest of the run;
// a test that points the program at another library file gets that one.
struct LoadedLibrary {
    std::string path;
    gravlin_lha_run_fn run = nullptr;
    gravlin_lha_free_fn release = nullptr;
    // Optional: a library without it still lists, extracts and adds.
    gravlin_lha_decode_fn decode = nullptr;
};

LoadedLibrary &loaded()
{
    static LoadedLibrary library;
    return library;
}

bool ensureLoaded()
{
    // The first use may come from any thread (a file operation runs beside
    // the windows' thread, the content rule decodes on reader threads).
    static std::mutex loading;
    const std::lock_guard<std::mutex> lock(loading);
    LoadedLibrary &library = loaded();
    const std::string path = gravlin::archiverLibraryPath();
    // The path is compared on each call, so a changed path leads to a new load. A failed load
    // leaves run null, so the next call tries again.
    if (library.run && library.path == path)
        return true;
    library = LoadedLibrary{};
    library.path = path;
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    library.run = reinterpret_cast<gravlin_lha_run_fn>(dlsym(handle, GRAVLIN_LHA_RUN_SYMBOL));
    library.release = reinterpret_cast<gravlin_lha_free_fn>(dlsym(handle, GRAVLIN_LHA_FREE_SYMBOL));
    // Both or neither: output from run can only be given back through release. The pointers are
    // cleared before dlclose because the code they point to may be unmapped.
    if (!library.run || !library.release) {
        library.run = nullptr;
        library.release = nullptr;
        dlclose(handle);
        return false;
    }
    library.decode = reinterpret_cast<gravlin_lha_decode_fn>(dlsym(handle, GRAVLIN_LHA_DECODE_SYMBOL));
    return true;
}

int commandLetter(TUnlha::TCommand command)
{
    switch (command) {
    case TUnlha::cmdView:
        return GRAVLIN_LHA_LIST;
    case TUnlha::cmdExtract:
        return GRAVLIN_LHA_EXTRACT;
    case TUnlha::cmdDelete:
        return GRAVLIN_LHA_DELETE;
    case TUnlha::cmdAdd:
        return GRAVLIN_LHA_ADD;
    }
    return 0;
}

} // namespace

void TUnlha::ResetOptions()
{
    Options.clear();
}

bool TUnlha::Load()
{
    return ensureLoaded();
}

int TUnlha::Execute()
{
    // Cleared before the load is tried, so a run that fails there does not leave the previous
    // command's output behind.
    OutputLines.clear();
    if (!ensureLoaded())
        return kNotLoaded;
    const LoadedLibrary &library = loaded();
    char *output = nullptr;
    std::size_t length = 0;
    const int result = library.run(commandLetter(Command), ARCFileName.c_str(), ARCPattern.c_str(),
                                   BaseDirName.c_str(), Options.c_str(), &output, &length);
    // The buffer belongs to the library: its text is copied into lines first and then released,
    // whatever the result code is.
    if (output) {
        OutputLines = gravlin::splitOutputLines(output, length);
        library.release(output);
    }
    return result;
}

int TUnlha::DecodeEntry(const std::string &archive, const std::string &name, const EntrySink &sink)
{
    if (!ensureLoaded() || !loaded().decode)
        return kNotLoaded;
    struct Call {
        const EntrySink &sink;
        // An exception must not unwind through the library's C frames.
        std::exception_ptr failure;
    } call{sink, nullptr};
    // A lambda without captures converts to a plain C function pointer, so the sink and the caught
    // exception travel through the user pointer. That pointer refers to this stack frame and is
    // good only until decode returns.
    const int result = loaded().decode(
        archive.c_str(), name.c_str(),
        [](void *user, const unsigned char *data, size_t length) -> int {
            auto *c = static_cast<Call *>(user);
            try {
                return c->sink(data, length) ? 1 : 0;
            } catch (...) {
                c->failure = std::current_exception();
                return 0;
            }
        },
        &call);
    // A sink's exception goes on to the caller in place of the result code, which would only say
    // that the decoding stopped.
    if (call.failure)
        std::rethrow_exception(call.failure);
    return result;
}

namespace gravlin {

std::string joinEntryNames(const std::vector<std::string> &names)
{
    std::string lines;
    for (const std::string &name : names) {
        if (name.empty() || name.find('\n') != std::string::npos)
            return {};
        if (!lines.empty())
            lines += '\n';
        lines += name;
    }
    return lines;
}

std::vector<std::string> splitOutputLines(const char *text, std::size_t length)
{
    std::vector<std::string> lines;
    if (const void *nul = std::memchr(text, '\0', length))
        length = static_cast<std::size_t>(static_cast<const char *>(nul) - text);
    std::size_t from = 0;
    while (from < length) {
        const void *lf = std::memchr(text + from, '\n', length - from);
        const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - text) : length;
        lines.emplace_back(text + from, end - from);
        // Steps over the LF: "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a" because
        // from then equals length.
        from = end + 1;
    }
    return lines;
}

} // namespace gravlin

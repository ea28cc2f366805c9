#include "archiver/lib/gravlin_lha.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "archiver/lib/archive_ops.h"
#include "archiver/lib/entry_stream.h"

#define GRAVLIN_LHA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using gravlin::lha::Code;
using gravlin::lha::Status;

std::string text(const char *value)
{
    return value ? std::string(value) : std::string();
}

bool onlyBlanks(const std::string &options)
{
    return options.find_first_not_of(" \t") == std::string::npos;
}

Status run(int command, const std::string &archive, const std::string &name, const std::string &baseDir,
           const std::string &options, std::string &output)
{
    if (!onlyBlanks(options))
        return Status::failure(Code::BadArguments, "unknown option: " + options);
    if (archive.empty())
        return Status::failure(Code::BadArguments, "no archive given");
    switch (command) {
    case GRAVLIN_LHA_LIST:
        return gravlin::lha::listArchive(archive, name, output);
    case GRAVLIN_LHA_EXTRACT:
        return gravlin::lha::extractEntry(archive, name, baseDir);
    case GRAVLIN_LHA_DELETE:
        return gravlin::lha::deleteEntry(archive, name);
    case GRAVLIN_LHA_ADD:
        return gravlin::lha::addFile(archive, name, baseDir);
    default:
        return Status::failure(Code::BadArguments, "unknown command");
    }
}

} // namespace

GRAVLIN_LHA_EXPORT int gravlin_lha_run(int command, const char *archive, const char *name, const char *base_dir,
                                       const char *options, char **output, size_t *output_length)
{
    if (output)
        *output = nullptr;
    if (output_length)
        *output_length = 0;
    std::string listing;
    Status status;
    // Nothing may cross into the caller as an exception.
    try {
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
            result = command == GRAVLIN_LHA_LIST && !listing.empty() ? listing
                     : status.ok()                                   ? std::string()
                                                                     : status.message() + "\n";
        } catch (...) {
        }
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

GRAVLIN_LHA_EXPORT int gravlin_lha_decode(const char *archive, const char *name, gravlin_lha_data_fn sink, void *user)
{
    if (!sink)
        return GRAVLIN_LHA_BAD_ARGUMENTS;
    Status status;
    // Nothing may cross into the caller as an exception, nor out of the
    // caller's callback into the decoder.
    try {
        status = gravlin::lha::streamEntry(text(archive), text(name), [&](const uint8_t *data, std::size_t length) {
            return sink(user, data, length) != 0;
        });
    } catch (const std::bad_alloc &) {
        status = Status::failure(Code::NoMemory, "out of memory");
    } catch (...) {
        status = Status::failure(Code::Internal, "internal error");
    }
    return static_cast<int>(status.code());
}

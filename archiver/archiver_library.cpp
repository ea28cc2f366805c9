/*
 * Works out where the archiver library lies and tests whether it loads. A path that was set wins
 * over the program's folder.
 */
#include "archiver/archiver_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace gravlin {

namespace {
std::string &overridePath()
{
    static std::string path;
    return path;
}
} // namespace

std::string programFolder()
{
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the length n.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "./";
    std::string path(buffer, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    // Keeps the slash: "/opt/app/gravlin" gives "/opt/app/".
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string archiverLibraryPath()
{
    if (!overridePath().empty())
        return overridePath();
    return programFolder() + kArchiverLibraryName;
}

void setArchiverLibraryPath(const std::string &path)
{
    overridePath() = path;
}

bool archiverLibraryLoadable()
{
    // RTLD_NOW resolves every symbol at once, so an unresolved one fails here.
    void *handle = dlopen(archiverLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

} // namespace gravlin

#include "session/session_paths.h"

#include <cstdlib>
#include <string_view>

#include <pwd.h>
#include <unistd.h>

namespace gravlin {

std::string sessionFolder()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + (std::string_view(state).ends_with('/') ? "" : "/") + "gravlin/";
    const char *home = std::getenv("HOME");
    std::string base = home && home[0] == '/' ? home : "";
    if (base.empty()) {
        if (const passwd *user = ::getpwuid(::getuid()); user && user->pw_dir)
            base = user->pw_dir;
    }
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/.local/state/gravlin/";
}

std::string lastSessionPath()
{
    return sessionFolder() + "last-result.db";
}

std::string namedSessionPath(const std::string &name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string file;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '%' || c == '\0' || (i == 0 && c == '.')) {
            file += '%';
            file += kHex[c >> 4];
            file += kHex[c & 0xf];
        } else {
            file += static_cast<char>(c);
        }
    }
    return sessionFolder() + "named-" + file + ".db";
}

} // namespace gravlin

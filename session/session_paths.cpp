/*
 * Builds the file paths of the kept sessions and lists the named ones. A user's name is escaped
 * into one file name inside the session folder, and the listing undoes that escaping on the
 * folder's entries. The two directions must change together, because an entry counts only if its
 * decoded name encodes to the same path again.
 */
#include "session/session_paths.h"

#include "common/program_database.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

namespace gravlin {

std::string sessionFolder()
{
    return programFolderIn("XDG_STATE_HOME", ".local/state");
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
        // A slash would leave the folder and a NUL would cut the path short; "%" is escaped too so
        // that decoding has one answer: "a/b%" becomes "a%2Fb%25".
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

std::vector<std::string> namedSessions()
{
    static constexpr std::string_view kPrefix = "named-";
    static constexpr std::string_view kSuffix = ".db";
    std::vector<std::string> names;
    DIR *folder = ::opendir(sessionFolder().c_str());
    if (!folder)
        return names;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string_view file = entry->d_name;
        // Strictly longer, so at least one character stands between prefix and suffix.
        if (file.size() <= kPrefix.size() + kSuffix.size() || !file.starts_with(kPrefix) || !file.ends_with(kSuffix))
            continue;
        const std::string_view coded = file.substr(kPrefix.size(), file.size() - kPrefix.size() - kSuffix.size());
        std::string name;
        bool sound = true;
        for (std::size_t i = 0; i < coded.size() && sound; ++i) {
            if (coded[i] != '%') {
                name += coded[i];
                continue;
            }
            const auto digit = [](char c) {
                return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            };
            // Both digits must lie inside the coded part: "%2" at its end, or a lower-case "%2f",
            // gives -1 and drops the entry.
            const int high = i + 2 < coded.size() ? digit(coded[i + 1]) : -1;
            const int low = i + 2 < coded.size() ? digit(coded[i + 2]) : -1;
            sound = high >= 0 && low >= 0;
            name += static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Only a name that makes this very file again is one of ours.
        if (sound && namedSessionPath(name) == sessionFolder() + std::string(file))
            names.push_back(std::move(name));
    }
    ::closedir(folder);
    // readdir() returns entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace gravlin

#include "search/scan_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/dos_time.h"
#include "common/long_path.h"
#include "common/names.h"

namespace gravlin::scan {

EntryKind classifyEntry(int folderFd, const struct dirent64 &entry, const EntryRules &rules, struct stat &info)
{
    const char *name = entry.d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        return EntryKind::NotAnEntry;
    constexpr int kStatFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    unsigned char type = entry.d_type;
    bool haveStatus = false;
    if (type == DT_UNKNOWN) {
        // Some file systems do not tell the kind in the listing.
        if (::fstatat(folderFd, name, &info, kStatFlags) == 0) {
            haveStatus = true;
            if (S_ISDIR(info.st_mode))
                type = DT_DIR;
            else if (S_ISREG(info.st_mode))
                type = DT_REG;
        }
    }
    if (type == DT_REG) {
        if (!haveStatus && ::fstatat(folderFd, name, &info, kStatFlags) != 0)
            return EntryKind::Other; // gone since the folder was listed
        if (!S_ISREG(info.st_mode))
            return EntryKind::Other;
        return rules.archives && hasLzhExtension(name) ? EntryKind::Archive : EntryKind::File;
    }
    if (type == DT_DIR && rules.subfolders)
        return EntryKind::Subfolder;
    return EntryKind::Other;
}

int openFolderByText(const std::string &text, std::size_t chosenLength)
{
    return openFolder(text, O_RDONLY | O_NOFOLLOW, chosenLength);
}

// Files of one tree mostly share a limited number of times (a copied
// folder, an unpacked archive), and the conversion to local time is the
// dearest step after the stat (it also takes the C library's time zone
// lock, which reader threads would contend for), so each thread keeps the
// answers for the last times it met, one slot per hash of the time.
uint32_t dosDate(std::time_t seconds)
{
    struct Slot {
        std::time_t seconds;
        uint32_t date;
        bool known;
    };
    constexpr int kSlotBits = 10;
    static thread_local Slot recent[1 << kSlotBits] = {};
    Slot &slot = recent[(static_cast<uint64_t>(seconds) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
    if (!slot.known || slot.seconds != seconds) {
        slot.date = dosDateTimeFromUnix(seconds);
        slot.seconds = seconds;
        slot.known = true;
    }
    return slot.date;
}

bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

bool folderGone(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

} // namespace gravlin::scan

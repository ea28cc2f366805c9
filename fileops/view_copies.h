#pragma once

#include <string>

#include "common/status.h"
#include "fileops/archive_access.h"
#include "search/found_file_list.h"

namespace gravlin {

/// Copies of archive entries taken out for the user to look at (the list's
/// "開く"). They live in one folder of the program's own (mode 0700), made
/// at the first copy; each entry gets a subfolder of its own there, so two
/// entries of one name never meet. A copy is made read-only: it is only a
/// look, and nothing written into it would reach its archive.
///
/// Everything goes when the object goes, at the end of the program, and not
/// before: the viewer the copy was handed to may still be reading it. The
/// archive itself is only read.
class ViewCopies {
public:
    /// @param parent  the folder to make ours in; empty: temporaryFolder()
    explicit ViewCopies(std::string parent = {});
    /// Removes the folder with every copy in it.
    ~ViewCopies();
    ViewCopies(const ViewCopies &) = delete;
    ViewCopies &operator=(const ViewCopies &) = delete;

    /// Extracts one archive entry (found by its stored name bytes, as the
    /// list holds it) into a new subfolder. A failure carries the
    /// archiver's code (ArchiverStatus), for the window to word.
    /// @param copy  receives the copy's full path (file-system bytes)
    ArchiverStatus extract(ArchiveAccess &archive, const TAFile &entry, std::string &copy);

    /// Our folder; empty until the first copy was asked for.
    const std::string &folder() const { return m_folder; }

    /// Removes the folder and every copy now; the next copy makes a new one.
    Status removeAll();

private:
    std::string m_parent;
    std::string m_folder;
};

} // namespace gravlin

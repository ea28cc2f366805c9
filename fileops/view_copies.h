#pragma once

#include <string>

#include "common/file_identity.h"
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
/// folder's name carries the program's process id, so that a later run can
/// tell the folder of a run that was killed (removeLeftoverViewCopies). The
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
    /// list holds it) into a new subfolder. Before the first copy, the
    /// folders that killed runs left in the parent folder go.
    ///
    /// When the list recorded what the archive was when the entry's bytes
    /// were compared (@p archiveAsCompared), the archive must still be that
    /// file, unchanged, before and after the extraction; and the copy must
    /// have the entry's listed size. Otherwise nothing is kept and the
    /// failure's code is ESTALE: the list no longer says what is in the
    /// archive. Any other failure carries the archiver's code
    /// (ArchiverStatus), for the window to word.
    /// @param copy  receives the copy's full path (file-system bytes)
    ArchiverStatus extract(ArchiveAccess &archive, const TAFile &entry, std::string &copy,
                   const FileIdentity *archiveAsCompared = nullptr);

    /// Our folder; empty until the first copy was asked for.
    const std::string &folder() const { return m_folder; }

    /// Removes the folder and every copy now; the next copy makes a new one.
    Status removeAll();

private:
    std::string m_parent;
    std::string m_folder;
};

/// Removes the folders of copies that runs of the program left in @p parent
/// when they were killed: a folder named as ViewCopies names its folder,
/// owned by this user, a real folder (not a symbolic link), whose process is
/// gone (kill(pid, 0) answers ESRCH). Nothing is followed through a
/// symbolic link while they are removed. Folders of this process, of a
/// process that lives and of older runs that wrote no process id stay.
/// @return how many folders went
int removeLeftoverViewCopies(const std::string &parent);

} // namespace gravlin

/*
 * Turns an archive into found-file entries: the caller's archiver component is set up and run, and
 * its output lines are parsed and appended to the list.
 */
#include "search/archive_listing.h"

#include "archiver/listing_parse.h"
#include "archiver/messages.h"

namespace gravlin {

int addListedEntries(const std::vector<std::string> &lines, const std::string &archivePath, TFile &list)
{
    int added = 0;
    for (const ListingEntry &entry : parseListing(lines)) {
        list.AddFile(entry.name, archivePath, entry.size, entry.dosDateTime);
        ++added;
    }
    return added;
}

void searchLzh(TUnlha &unlha, const std::string &archivePath, TFile &list, const ShowListingFailure &showFailure)
{
    // The component outlives this call, so options and fields left from an earlier command are
    // replaced before Execute.
    unlha.ResetOptions();
    unlha.ARCFileName = archivePath;
    unlha.ARCPattern = "*.*";
    unlha.BaseDirName.clear();
    unlha.Command = TUnlha::cmdView;
    const int result = unlha.Execute();
    // The library's own reason (listingError) is English, for logs; the
    // user reads the reason its code stands for.
    if (result != 0)
        showFailure(kUnlhaErrorMessage, archivePath, archiver_messages::reasonFor(result));
    addListedEntries(unlha.OutputLines, archivePath, list);
    unlha.OutputLines.clear();
    // clear() alone keeps the capacity; this asks for a long listing's memory back.
    unlha.OutputLines.shrink_to_fit();
}

} // namespace gravlin

/*
 * Owns the four long-lived windows through global pointers, from creation to deletion.
 * createStandingForms builds them and passes them to one another, so it has to run before
 * keepResults, which reaches through frmList and frmMain. destroyStandingForms ends their life and
 * leaves the pointers null.
 */
#include "app/standing_forms.h"

#include <memory>

#include "app/TfrmMain.h"
#include "common/message_dialog.h"
#include "session/messages.h"
#include "session/session_paths.h"
#include "session/session_store.h"
#include "results/TfrmList.h"
#include "results/settings_file.h"
#include "search/TfrmSearch.h"
#include "selection/content_cache.h"
#include "selection/TfrmCondition.h"

TfrmMain *frmMain = nullptr;
TfrmList *frmList = nullptr;
TfrmSearch *frmSearch = nullptr;
TfrmCondition *frmCondition = nullptr;

// Stays at global scope because Q_INIT_RESOURCE declares a function, which inside a namespace
// would get the wrong linkage name.
static void initResources()
{
    // The pictures live in the window library, which is linked statically.
    Q_INIT_RESOURCE(icons);
}

namespace gravlin {

void createStandingForms()
{
    initResources();
    frmMain = new TfrmMain;
    // Closing must not delete this window, since destroyStandingForms deletes it through the same
    // pointer.
    frmMain->setAttribute(Qt::WA_DeleteOnClose, false);
    frmList = new TfrmList;
    frmSearch = new TfrmSearch;
    // The flag belongs to the list's session, so frmList has to exist first; teardown deletes
    // frmSearch before it.
    frmSearch->setAbortFlag(&frmList->session().abortFlag());
    frmCondition = new TfrmCondition;
    frmMain->setStandingWindows(frmList, frmSearch, frmCondition);
    frmList->setStandingWindows(frmSearch, frmCondition);
}

void keepResults()
{
    // The content cache opens on a thread of its own; the first comparison
    // waits for it.
    ContentCache::Options options;
    options.bounds = cacheBoundsOf(readListSettings(settingsFilePath()));
    frmList->session().setContentCache(std::make_shared<ContentCache>(contentCacheFolder(), std::move(options)));

    auto store = std::make_unique<SessionStore>();
    const std::string path = lastSessionPath();
    const SessionOpen opened = store->open(path);
    if (opened != SessionOpen::Opened) {
        // Returning here frees the unopened store, while the content cache set above stays with
        // the session.
        showPlainMessage(frmMain, session_messages::openRefused(opened, path));
        return;
    }
    frmList->session().setStore(std::move(store));
    frmMain->enableOpenLast();
}

void destroyStandingForms()
{
    delete frmCondition;
    frmCondition = nullptr;
    delete frmSearch;
    frmSearch = nullptr;
    delete frmList;
    frmList = nullptr;
    delete frmMain;
    frmMain = nullptr;
}

} // namespace gravlin

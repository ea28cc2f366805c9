// The search run: from the main window's OK button through the condition,
// the scan of the chosen folders and the filter, to the result list.

#include <functional>

#include <QFile>

#include "app/TfrmMain.h"
#include "app/message_dialog.h"
#include "app/standing_forms.h"
#include "results/TfrmList.h"
#include "search/TfrmSearch.h"
#include "search/archive_listing.h"
#include "common/event_pump.h"
#include "search/folder_scan.h"
#include "search/messages.h"
#include "selection/TfrmCondition.h"
#include "selection/selection_rules.h"
#include "ui_TfrmMain.h"

namespace {

// The tick of the scan: lets events through every ~15 ms, showing how many
// files were found so far, and stops when the user aborts.
gravlin::Tick scanTick(const TFile &list, const bool &abortFlag, std::function<void()> observer)
{
    const TFile *files = &list;
    gravlin::Tick pump = gravlin::eventPumpTick(abortFlag, [files] { frmSearch->setFoundCount(files->Count()); });
    return [pump = std::move(pump), observer = std::move(observer)]() {
        if (observer)
            observer();
        return pump();
    };
}

} // namespace

void TfrmMain::DeleteSearchPath()
{
    std::vector<std::string> folders = searchFolders();
    gravlin::removeRedundantFolders(folders, m_ui->chkUnder->isChecked());
    setSearchFolders(folders);
}

void TfrmMain::SearchLZH(const std::string &archivePath)
{
    gravlin::searchLzh(frmList->Unlha1, archivePath, frmList->FileList,
                       [](const std::string &message, const std::string &archive, const std::string &reason) {
                           // The count in the progress window is brought up to date
                           // first: the box halts the scan for as long as it shows.
                           frmSearch->setFoundCount(frmList->FileList.Count());
                           QString details = QFile::decodeName(QByteArray::fromStdString(archive));
                           if (!reason.empty())
                               details += QStringLiteral("\n") + QString::fromStdString(reason);
                           gravlin::showPlainMessage(nullptr, QString::fromStdString(message), details);
                       });
}

uint64_t TfrmMain::AllFileSearch(const std::string &folder, const gravlin::Tick &tick)
{
    gravlin::FolderScanOptions options;
    options.subfolders = m_ui->chkUnder->isChecked();
    options.archives = m_ui->chkLZH->isChecked() && m_ui->chkLZH->isEnabled();
    gravlin::FolderScanner scanner(
        frmList->FileList, options, [this](const std::string &archive) { SearchLZH(archive); }, tick);
    scanner.scan(folder);
    return scanner.foldersNotRead();
}

void TfrmMain::btOKClick()
{
    hide();
    if (frmCondition->exec() != QDialog::Accepted) {
        show();
        return;
    }
    const gravlin::Condition condition = frmCondition->condition();

    frmSearch->ShowMode = 1;
    frmSearch->show();
    frmList->AbortSearch = false;
    frmList->SetSearchFileName();
    DeleteSearchPath();
    TFile &files = frmList->FileList;
    files.Clear();

    const gravlin::Tick tick = scanTick(files, frmList->AbortSearch, scanObserver);
    uint64_t foldersNotRead = 0;
    for (const std::string &entry : searchFolders()) {
        foldersNotRead += AllFileSearch(gravlin::scanFolderText(entry), tick);
        if (frmList->AbortSearch)
            break;
    }
    frmSearch->setFoundCount(files.Count());

    if (files.Count() > 0 && !frmList->AbortSearch) {
        gravlin::SearchPattern pattern;
        pattern.name = frmList->SearchName;
        pattern.ext = frmList->SearchExt;
        gravlin::applyConditionAfterSearch(files, condition, pattern, tick);
    }
    frmSearch->hide();

    // Missed folders are told once, whatever comes next: the user must not
    // take the list for complete.
    if (foldersNotRead > 0)
        gravlin::showPlainMessage(nullptr, gravlin::search_messages::foldersNotRead(foldersNotRead));

    if (frmList->AbortSearch) {
        gravlin::showPlainMessage(nullptr, QStringLiteral("検索を中止しました"));
        show();
        return;
    }
    const int found = files.Count();
    const double total = found > 0 ? frmList->SetDataTofrmList() : 0;
    if (found == 0) {
        gravlin::showPlainMessage(nullptr, QStringLiteral("検索条件にあったファイルは見つかりませんでした"));
        show();
        return;
    }
    frmList->showFoundTotals(found, total);
    if (condition.autoSelect != gravlin::AutoSelectMode::None)
        frmList->AutoSelect();
    frmList->ShowModal();
    show();
}

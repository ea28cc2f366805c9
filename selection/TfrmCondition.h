#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "selection/condition.h"

namespace Ui {
class TfrmCondition;
}
namespace gravlin {
class FolderPicker;
}

/// The condition dialog: which of the found files are wanted, and which of
/// them are selected by folder afterwards. One instance lives for the whole
/// run; the search and the refinement show it with exec() before each use
/// and read condition() after OK. Each showing starts with the conditions
/// cleared, while the folder choice is kept from the last use.
class TfrmCondition : public QDialog {
    Q_OBJECT

public:
    explicit TfrmCondition(QWidget *parent = nullptr);
    ~TfrmCondition() override;

    /// The condition as the controls hold it now.
    gravlin::Condition condition() const;

    /// The similarity of "類似画像" (`cbSimilarity`): kept from one use to the
    /// next, and in the settings file by the list window.
    gravlin::Similarity similarity() const;
    void setSimilarity(gravlin::Similarity similarity);

    /// The chosen folders (`SelectList`) as byte paths ending in "/", in
    /// list order.
    std::vector<std::string> selectedFolders() const;
    /// The folder the tree reports, as a byte path; empty until one was chosen.
    const std::string &currentFolder() const;
    /// Makes the tree select a folder (as a user clicking it would).
    void selectFolderInTree(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void FormShow();
    void FormActivate();
    void CheckFindButton();
    void chkSameNameClick();
    void chkFileClick();
    void chkSizeClick();
    void chkDateClick();
    void WantSizeChange();
    void condSizeChange();
    void condDateChange();
    void btnDateClick();
    void rbNoneClick();
    void FolderTreeViewEx1Change();
    void Button1Click();
    void Button2Click();
    void SelectListDblClick();
    void BitBtn1Click();

private:
    void SelectListMouseUp(Qt::MouseButton button);

    std::unique_ptr<Ui::TfrmCondition> m_ui;
    // The folder tree, the folder it reports and the chosen folders.
    gravlin::FolderPicker *m_picker = nullptr;
};

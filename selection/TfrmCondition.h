#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "selection/condition.h"

class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeView;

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

    /// The chosen folders (`SelectList`) as byte paths ending in "/", in
    /// list order.
    std::vector<std::string> selectedFolders() const;
    /// The folder the tree reports, as a byte path; empty until one was chosen.
    const std::string &currentFolder() const { return m_currentFolder; }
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
    void buildControls();
    void SelectListMouseUp(Qt::MouseButton button);
    void addFolderSorted(const std::string &folder);
    void removeDuplicateFolders();

    QLabel *m_Label1 = nullptr;
    QGroupBox *m_GroupBox2 = nullptr;
    QCheckBox *m_chkSameName = nullptr;
    QCheckBox *m_chkAndSize = nullptr;
    QCheckBox *m_chkAndDate = nullptr;
    QCheckBox *m_chkSameSize = nullptr;
    QCheckBox *m_chkSameDate = nullptr;
    QCheckBox *m_chkFile = nullptr;
    QCheckBox *m_chkNot = nullptr;
    QLineEdit *m_WantFile = nullptr;
    QCheckBox *m_chkSize = nullptr;
    QComboBox *m_condSize = nullptr;
    QLineEdit *m_WantSize = nullptr;
    QCheckBox *m_chkDate = nullptr;
    QComboBox *m_condDate = nullptr;
    QLineEdit *m_WantDate = nullptr;
    QPushButton *m_btnDate = nullptr;
    QPushButton *m_bitOK = nullptr;
    QPushButton *m_bitCancel = nullptr;
    QPushButton *m_BitBtn1 = nullptr;
    QGroupBox *m_GroupBox1 = nullptr;
    QRadioButton *m_rbNone = nullptr;
    QRadioButton *m_rbSelect = nullptr;
    QRadioButton *m_rbOtherSelect = nullptr;
    QGroupBox *m_GroupBox3 = nullptr;
    QLabel *m_Label2 = nullptr;
    QLabel *m_CurrentSelect = nullptr;
    QPushButton *m_Button1 = nullptr;
    QPushButton *m_Button2 = nullptr;
    QListWidget *m_SelectList = nullptr;
    QTreeView *m_FolderTreeViewEx1 = nullptr;

    QFileSystemModel *m_folders = nullptr;
    std::string m_currentFolder;
};

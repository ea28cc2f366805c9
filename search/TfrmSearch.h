#pragma once

#include <memory>

#include <QDialog>

namespace Ui {
class TfrmSearch;
}
class QLabel;
class QPushButton;
class QTimer;

namespace gravlin {

/// What the progress window tells the user is going on.
enum class ProgressMode {
    /// "検索中です", with the found count and the abort button.
    Searching = 1,
    /// "削除中です"
    Deleting = 2,
    /// "ソート中です"
    Sorting = 3,
    /// "保存した結果を開いています"
    Opening = 4,
    /// "比較中です" (the changed files of an opened result)
    Comparing = 5,
};

} // namespace gravlin

/// The progress window that stands alone on the screen while a search, a
/// delete or a sort runs: what runs, a small animation, and in a search the
/// number of files found so far and the abort button.
class TfrmSearch : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSearch(QWidget *parent = nullptr);
    ~TfrmSearch() override;

    /// Read when the window is shown.
    gravlin::ProgressMode ShowMode = gravlin::ProgressMode::Searching;
    /// Shows the window in @p mode.
    void showIn(gravlin::ProgressMode mode);
    /// Which animation frame the timer shows next (1..3).
    int AnimStep = 1;

    /// The flag the abort button sets (the result session's abort flag).
    void setAbortFlag(bool *flag) { m_abortFlag = flag; }
    /// Shows how many files the running search has found.
    void setFoundCount(long long count);
    /// Shows how far a long step of the search has come, in place of the
    /// found count; the window grows (for the rest of this showing) when
    /// the line is wider than it.
    void setProgressText(const QString &text);

    QLabel *Mess() const { return m_mess; }
    QLabel *Image1() const { return m_image1; }
    QLabel *foundLabel() const { return m_found; }
    QPushButton *btnAbort() const { return m_btnAbort; }
    QTimer *Timer1() const { return m_timer; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void FormShow();
    void FormHide();
    void Timer1Timer();
    void btnAbortClick();

private:
    /// Sizes the window and places its controls, centred, for this width.
    void layOut(int windowWidth, int windowHeight);

    std::unique_ptr<Ui::TfrmSearch> m_ui;
    QLabel *m_mess = nullptr;
    QLabel *m_image1 = nullptr;
    QLabel *m_found = nullptr;
    QPushButton *m_btnAbort = nullptr;
    QTimer *m_timer = nullptr;
    QPixmap m_frames[3];
    bool *m_abortFlag = nullptr;
};

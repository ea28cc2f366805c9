/*
 * Declares the about dialog, which watches its own icon label for double-clicks.
 */
#pragma once

#include <memory>

#include <QDialog>

namespace Ui {
class TAboutBox;
}
class QLabel;

/// The about box: the program's icon, name and version.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget *parent = nullptr);
    // Defined in the .cpp, where Ui::TAboutBox is complete, as unique_ptr needs to delete it.
    ~TAboutBox() override;

    QLabel *programIcon() const { return m_programIcon; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void ProgramIconDblClick();

private:
    std::unique_ptr<Ui::TAboutBox> m_ui;
    QLabel *m_programIcon = nullptr;
};

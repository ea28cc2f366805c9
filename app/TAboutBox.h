#pragma once

#include <QDialog>

class QLabel;

/// The about box: the program's icon, name and version.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget *parent = nullptr);

    QLabel *programIcon() const { return m_programIcon; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void ProgramIconDblClick();

private:
    QLabel *m_programIcon = nullptr;
};

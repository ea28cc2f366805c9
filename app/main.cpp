#include <QApplication>
#include <QIcon>

#include "app/TfrmMain.h"
#include "app/qt_translations.h"
#include "app/standing_forms.h"
#include "search/folder_scan.h"

int main(int argc, char *argv[])
{
    // A deep folder tree is read with one open file per level.
    gravlin::raiseOpenFileLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("gravlin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Gravlin"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/gravlin-64.png")));
    QApplication::setDesktopFileName(QStringLiteral("gravlin"));
    gravlin::installQtTranslations();
    // During a search every window may be hidden for a moment, with a
    // note on screen; closing it must not end the program. The main
    // window's closing does (TfrmMain::closeEvent).
    QApplication::setQuitOnLastWindowClosed(false);

    gravlin::createStandingForms();
    frmMain->show();
    gravlin::keepResults();
    const int result = QApplication::exec();
    gravlin::destroyStandingForms();
    return result;
}

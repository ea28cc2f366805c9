#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QIcon>
#include <QSessionManager>

#include "app/TfrmMain.h"
#include "app/command_line.h"
#include "app/display_check.h"
#include "app/qt_translations.h"
#include "app/standing_forms.h"
#include "app/start_guard.h"
#include "results/settings_file.h"
#include "search/folder_scan.h"
#include "selection/content_cache.h"
#include "session/session_paths.h"

namespace {

// Answers the command line on the terminal when it asks for anything but
// the windows; the exit code then, nothing when the windows are to start.
std::optional<gravlin::ExitCode> answerOnTerminal(const std::vector<std::string> &arguments)
{
    using namespace gravlin;
    const CommandLine line = readCommandLine(arguments);
    const TerminalLanguage language = terminalLanguage();
    switch (line.request) {
    case StartRequest::ShowHelp:
        std::fputs(helpText(language, {settingsFilePath(), sessionFolder(), contentCacheFolder()}).c_str(), stdout);
        return ExitCode::Done;
    case StartRequest::ShowVersion:
        std::printf("%s\n", versionText(language).c_str());
        return ExitCode::Done;
    case StartRequest::Refuse:
        std::fprintf(stderr, "%s\n", refusalText(language, line).c_str());
        return ExitCode::RefusedArgument;
    case StartRequest::Run:
        break;
    }
    if (const DisplayCheck display = checkDisplay(); display.verdict != DisplayVerdict::Usable) {
        std::fprintf(stderr, "%s\n", noDisplayText(language, display).c_str());
        return ExitCode::NoDesktop;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before Qt is started: Qt would take options of its own from the
    // arguments, and without a display it ends in an abort.
    if (const auto exitCode = answerOnTerminal(std::vector<std::string>(argv + 1, argv + argc)))
        return static_cast<int>(*exitCode);

    // A deep folder tree is read with one open file per level.
    gravlin::raiseOpenFileLimit();
    std::optional<gravlin::PlatformStartGuard> guard(std::in_place, gravlin::terminalLanguage());
    QApplication app(argc, argv);
    guard.reset();
    QApplication::setApplicationName(QStringLiteral("gravlin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Gravlin"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/gravlin-64.png")));
    QApplication::setDesktopFileName(QStringLiteral("gravlin"));
    // A desktop session restores its programs with arguments of its own,
    // which the program refuses: it is not to be started again that way.
    QObject::connect(&app, &QGuiApplication::saveStateRequest, &app,
                     [](QSessionManager &manager) { manager.setRestartHint(QSessionManager::RestartNever); });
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

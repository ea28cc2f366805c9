/*
 * Routes Qt's messages through its own handler for as long as a guard lives. A fatal message
 * prints one line and ends the process, one from a "qt.qpa" category is held, and any other goes
 * straight to the previous handler. Constructor, handler and destructor share one static state, so
 * two guards must not overlap.
 */
#include "app/start_guard.h"

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <QString>
#include <QtGlobal>

#include "app/messages.h"

namespace gravlin {

namespace {

// A message of a platform plugin, kept with its context to be passed on.
struct HeldMessage {
    QtMsgType type;
    // Copied into strings because QMessageLogContext carries bare pointers that need not outlast
    // the handler call.
    std::string file;
    int line;
    std::string function;
    std::string category;
    QString text;
};

struct GuardState {
    TerminalLanguage language = TerminalLanguage::English;
    QtMessageHandler previous = nullptr;
    std::vector<HeldMessage> held;
};

// A Qt message handler is a plain function pointer without user data, so it finds its state here.
GuardState &state()
{
    static GuardState guard;
    return guard;
}

// Keeps the output to one line: "no display\nhint" gives "no display".
std::string firstLine(const QString &text)
{
    return text.section(QLatin1Char('\n'), 0, 0).trimmed().toStdString();
}

void guardedOutput(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    GuardState &guard = state();
    if (type == QtFatalMsg) {
        // What the platform said first is the cause; Qt's own last word
        // only says that no platform could be started.
        const std::string reason = guard.held.empty() ? firstLine(text) : firstLine(guard.held.front().text);
        const bool japanese = guard.language == TerminalLanguage::Japanese;
        const std::string line = filledText(japanese ? app_messages::terminal::kDisplayNotOpenedJapanese
                                                     : app_messages::terminal::kDisplayNotOpenedEnglish,
                                            {reason});
        std::fprintf(stderr, "%s\n", line.c_str());
        // _exit skips the flushing of stdio buffers, so it is done by hand.
        std::fflush(stderr);
        ::_exit(static_cast<int>(ExitCode::NoDesktop));
    }
    const std::string category = context.category ? context.category : "";
    // A prefix match, so "qt.qpa.xcb" is held as well.
    if (category.starts_with("qt.qpa")) {
        guard.held.push_back({type, context.file ? context.file : "", context.line,
                              context.function ? context.function : "", category, text});
        return;
    }
    guard.previous(type, context, text);
}

} // namespace

PlatformStartGuard::PlatformStartGuard(TerminalLanguage language)
{
    GuardState &guard = state();
    guard.language = language;
    guard.held.clear();
    guard.previous = qInstallMessageHandler(guardedOutput);
}

PlatformStartGuard::~PlatformStartGuard()
{
    GuardState &guard = state();
    // Restored before the replay; otherwise new platform messages would be appended to the vector
    // being walked.
    qInstallMessageHandler(guard.previous);
    for (const HeldMessage &message : guard.held) {
        const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                         message.category.c_str());
        guard.previous(message.type, context, message.text);
    }
    guard.held.clear();
}

} // namespace gravlin

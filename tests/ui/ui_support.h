#pragma once

#include <functional>
#include <string>

#include <QMessageBox>
#include <QString>

class QWidget;

namespace gravlin::test {

/// Runs the action on the next modal window that opens (checked every 10 ms
/// for up to 5 s), from inside that window's own event loop.
void whenModalShows(std::function<void(QWidget *)> action);

/// The same for the next modal window the predicate accepts; others are
/// passed over.
void whenModalShows(std::function<bool(QWidget *)> wanted, std::function<void(QWidget *)> action);

/// Forgets every answer still waiting for its window (call between tests).
void cancelPendingAnswers();

/// What a message box that a test answered said.
struct SeenMessage {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

/// Answers the next message box with the button and records what it said.
/// The returned record lives until the end of the test program.
SeenMessage *answerNextMessageBox(QMessageBox::StandardButton button = QMessageBox::Ok);

/// Points the program at an archiver library file that does not exist.
void withoutArchiver();

/// Points the settings file at a fresh temporary folder (for the rest of the
/// test program) and returns its full name.
std::string useTemporarySettings();

} // namespace gravlin::test

#pragma once

#include <QString>

namespace gravlin {

/// Loads Qt's own Japanese translations (qtbase_ja.qm, from Debian's
/// qt6-translations-l10n), so that Qt's standard dialogs and their buttons
/// speak Japanese like the rest of the program.
/// @param folder  the folder holding the file; empty for Qt's translations
///                folder (/usr/share/qt6/translations on Debian)
/// @return false when the file is missing or unreadable: the standard
///         dialogs then stay in English and everything else works as before
bool installQtTranslations(const QString &folder = {});

} // namespace gravlin

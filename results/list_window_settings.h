#pragma once

#include "results/settings_file.h"

class QWidget;

namespace gravlin {

/// The list window's settings file: read when the window is made, written
/// back at every close with what the window changed; what it has no control
/// for goes back as it was read. A file that cannot be written is told once
/// a run, not at every close.
class ListWindowSettings {
public:
    /// Reads the settings file (settingsFilePath()).
    const ListSettings &read();
    /// The settings as read, with what the window changed in them since.
    ListSettings &settings() { return m_settings; }
    /// Writes @p settings to the settings file; a failure is told over
    /// @p boxParent, the first time only.
    void write(const ListSettings &settings, QWidget *boxParent);

private:
    ListSettings m_settings;
    bool m_failureReported = false;
};

} // namespace gravlin

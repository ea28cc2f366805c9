#include "results/list_window_settings.h"

#include "common/message_dialog.h"

namespace gravlin {

const ListSettings &ListWindowSettings::read()
{
    m_settings = readListSettings(settingsFilePath());
    return m_settings;
}

void ListWindowSettings::write(const ListSettings &settings, QWidget *boxParent)
{
    const SettingsWriteStatus status = writeListSettings(settingsFilePath(), settings);
    // The window closes all the same; a settings file that cannot be
    // written is reported once a run, not at every close.
    if (!status.ok && !m_failureReported) {
        m_failureReported = true;
        showError(boxParent, settingsWriteFailureText(status.fileName));
    }
}

} // namespace gravlin

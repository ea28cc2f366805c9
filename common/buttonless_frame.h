#pragma once

class QWidget;

namespace gravlin {

/// Gives @p window a fixed border from the window manager and nothing it
/// could be closed, minimised or maximised by: no button and no window menu.
/// The window goes when its work is done, never by the user's hand.
///
/// Qt's own hints (a dialog with a title bar and no buttons) ask for the
/// buttons to go only through the Motif hints' functions, which openbox and
/// other window managers do not apply to the buttons of a title bar. On X11
/// the window therefore asks for a border alone (Motif decorations: border;
/// functions: move), which openbox, mutter, KWin and xfwm4 all honour: the
/// title bar with its buttons goes, the window keeps its title for task
/// bars and pagers. The hints are written again at every show, before the
/// window is mapped, so that Qt's own (written when it makes the native
/// window) never stand.
void useButtonlessFrame(QWidget &window);

} // namespace gravlin

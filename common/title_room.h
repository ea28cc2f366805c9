#pragma once

class QString;
class QWidget;

namespace gravlin {

/// The width a window needs to show its title whole in the window manager's
/// title bar: the title as the bar shows it (with " — Gravlin" after it,
/// as Qt hands it over), in the title bar's font, and room for the bar's
/// icon and buttons.
int titleBarWidth(const QString &title);

/// Keeps @p window at least titleBarWidth() of its title wide: a window with
/// a box or grid layout through an empty item of that width in its layout
/// (the layout still widens it for its own texts), any other by its
/// minimum width. Call it once the window has its title and its layout.
void keepTitleWhole(QWidget &window);

} // namespace gravlin

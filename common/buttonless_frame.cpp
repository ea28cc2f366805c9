#include "common/buttonless_frame.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>

#include <xcb/xcb.h>

namespace gravlin {

namespace {

// The Motif window manager hints: flags, functions, decorations, input
// mode, status.
constexpr uint32_t kHintsFunctions = 1u << 0;
constexpr uint32_t kHintsDecorations = 1u << 1;
constexpr uint32_t kFunctionMove = 1u << 2;
constexpr uint32_t kDecorationBorder = 1u << 1;

void writeBorderOnlyHints(QWidget &window)
{
    // Only the X11 platform frames windows with a window manager's hints
    // (the offscreen one may answer for X11 too, without a connection).
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window.windowHandle())
        return;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    static constexpr char kName[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(kName)), kName), nullptr);
    if (!reply)
        return;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    const uint32_t hints[5] = {kHintsFunctions | kHintsDecorations, kFunctionMove, kDecorationBorder, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), atom, atom, 32,
                        5, hints);
    xcb_flush(connection);
}

// Writes the hints whenever the window is about to be mapped or has a new
// native window.
class BorderOnlyHints : public QObject {
public:
    explicit BorderOnlyHints(QWidget &window) : QObject(&window), m_window(window) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_window && (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange))
            writeBorderOnlyHints(m_window);
        return false;
    }

private:
    QWidget &m_window;
};

} // namespace

void useButtonlessFrame(QWidget &window)
{
    // What Qt can say itself, for the platforms other than X11.
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window.installEventFilter(new BorderOnlyHints(window));
}

} // namespace gravlin

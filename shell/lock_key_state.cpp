/*
 * Asks the X server for three named keyboard indicators and returns them as flags. Without an
 * application object or an X11 display, the flags stay at their false defaults.
 */
#include "shell/lock_key_state.h"

#include <QGuiApplication>

// The X headers come last: their macros clash with Qt's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace qelt {

namespace {

bool indicatorOn(Display* display, const char* name)
{
    // True means look up only: a name the server does not know gives 0 instead of a new atom.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == 0)
        return false;
    Bool on = False;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
        return false;
    return on != False;
}

}  // namespace

LockKeyState LockKeyState::read()
{
    LockKeyState state;
    auto* x11 = qApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr)
        return state;
    state.caps = indicatorOn(display, "Caps Lock");
    state.num = indicatorOn(display, "Num Lock");
    state.scroll = indicatorOn(display, "Scroll Lock");
    return state;
}

}  // namespace qelt

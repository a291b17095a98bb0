#include "BareXServer.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace gui
{
static Display* seededDisplay = nullptr;

void seedWindowManagerAtoms()
{
    static Display* const seeded = []
    {
        // A server that is resetting (its last client just left) refuses connections for a moment.
        Display* display = nullptr;
        for (int attempt = 0; attempt < 50 && display == nullptr && std::getenv ("DISPLAY") != nullptr; ++attempt)
            if ((display = XOpenDisplay (nullptr)) == nullptr)
                usleep (20000);

        if (display != nullptr)
        {
            const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                    "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                    "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                                    "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_MOTIF_WM_HINTS",
                                    "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA" };
            for (auto* name : names)
                XInternAtom (display, name, False);
            // Kept open: a bare server resets, forgetting its atoms, when its last client leaves.
            seededDisplay = display;
            return display;
        }
        return (Display*) nullptr;
    }();
    (void) seeded;
}

bool focusWindow (void* nativeWindow)
{
    if (seededDisplay == nullptr || nativeWindow == nullptr)
        return false;

    const auto window = (Window) reinterpret_cast<uintptr_t> (nativeWindow);
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (seededDisplay, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return false; // not on screen yet: focusing it would be an error
    // Away and back, so the server reports the change to the window's owner even when it
    // believes the window had the focus already.
    XSetInputFocus (seededDisplay, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSetInputFocus (seededDisplay, window, RevertToParent, CurrentTime);
    XSync (seededDisplay, False);
    return true;
}
} // namespace gui

namespace
{
/** Test programs are not standalone apps, so JUCE leaves X's default error handler in place,
    which ends the process with exit(1) on any error: mid-test, with JUCE still running, so its
    singletons trip their assertions in the static destructors. Window tests share one display,
    and JUCE asks about the window that has the focus (XQueryTree), which may be another test
    program's window that is destroyed between the two requests: BadWindow. A desktop's JUCE app
    ignores X errors; here a query about a vanished window is ignored and any other error is
    reported and aborts, so that a real fault still fails its test with a stack. */
int onXError (Display* display, XErrorEvent* error)
{
    const bool vanished = error->error_code == BadWindow || error->error_code == BadDrawable;
    switch (error->request_code)
    {
        case X_GetWindowAttributes: case X_GetGeometry: case X_QueryTree: case X_GetProperty:
        case X_TranslateCoords: case X_QueryPointer:
            if (vanished)
                return 0;
            break;
        default:
            break;
    }

    char text[256] = {};
    XGetErrorText (display, error->error_code, text, (int) sizeof (text));
    std::fprintf (stderr, "X error: %s (request %d.%d, resource 0x%lx)\n", text, error->request_code,
                  error->minor_code, (unsigned long) error->resourceid);
    std::abort();
}

// JUCE looks the atoms up once, when it first opens the display: before main, so before that.
const bool seededBeforeJuce = (XSetErrorHandler (onXError), gui::seedWindowManagerAtoms(), true);
} // namespace

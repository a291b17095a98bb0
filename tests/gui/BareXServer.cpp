#include "BareXServer.h"

#include <X11/Xlib.h>

#include <cstdint>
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
// JUCE looks the atoms up once, when it first opens the display: before main, so before that.
const bool seededBeforeJuce = (gui::seedWindowManagerAtoms(), true);
} // namespace

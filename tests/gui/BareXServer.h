#pragma once

namespace gui
{
/** A desktop's window manager creates the window-manager atoms; a bare X server (Xvfb, as CI
    runs) has none, and JUCE then sets window properties named by atom 0, which X rejects by
    ending the program. Creating them first gives JUCE the server a desktop would. Call it
    before JUCE opens the display (this file does so before main). */
void seedWindowManagerAtoms();

/** Gives a window the keyboard focus, as a window manager does when a window opens; false
    while the window is not on screen yet. */
bool focusWindow (void* nativeWindow);
} // namespace gui

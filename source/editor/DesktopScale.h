#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Window sizes for the desktop the window opens on. */
namespace ozm::desktop
{
/** "Xft.dpi" in the text of the X resources (as xrdb -query lists them), 0 when absent. */
double xftDpi (const juce::String& resources);

/** The scale a desktop asks of X11 programs through Xft.dpi (relative to 96) and GDK_SCALE,
    whichever is larger; 1 when neither asks for more. */
double requestedScale (double xftDpi, const juce::String& gdkScale);

/** The same, read from the running X server's resources and the environment. */
double requestedScale();

/** The window size for a desktop asking `requested` while JUCE already draws at `applied`:
    the largest size at or below what is left over, and never below 100 %. */
float windowScaleFor (double requested, double applied);

/** The largest window size, at most `chosen`, whose window (the panel at that size inside
    `frame`) fits in `area`; the smallest size when none does. */
float fittedScale (float chosen, juce::Rectangle<int> area, juce::BorderSize<int> frame);
} // namespace ozm::desktop

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one place that decides the size of what is drawn over the window (menus, tooltips, the
    chooser): the host, the panel that carries the window's scale and marks itself. Menus and
    tooltips are drawn inside it, so they take its size; a window of their own takes its scale. */
namespace ozm::popups
{
void markAsHost (juce::Component& panel);

/** The marked component holding c (c itself when marked), or nullptr. */
juce::Component* findHost (juce::Component& c);

/** The marked component holding c, else c's top-level component. */
juce::Component& hostOf (juce::Component& c);

/** Screen pixels per pixel of c: the window's size times any scale of the desktop's. */
float scaleOf (const juce::Component& c);
} // namespace ozm::popups

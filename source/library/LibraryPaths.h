#pragma once

#include <juce_core/juce_core.h>

namespace ozm::paths
{
/** The per-user folder holding the program's own files (ui.xml, favorites.xml, keycache.xml).
    Not created here. */
juce::File machineFolder();

/** Root of the user's own kicks: machineFolder() / "User Kicks". Not created here. */
juce::File userKicksRoot();
} // namespace ozm::paths

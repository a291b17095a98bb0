#pragma once

#include <juce_core/juce_core.h>

namespace ozm::paths
{
/** The per-user folder holding the program's own files (ui.xml, favorites.xml, analysis.db).
    Not created here. */
juce::File machineFolder();

/** Root of the user's own kicks: machineFolder() / "User Kicks". Not created here. */
juce::File userKicksRoot();

/** The path of a file below a folder relative to it, with '/' separators ("Techno/Kick.wav"),
    from the two paths alone; empty when the file is not below the folder. Unlike
    File::getRelativePathFrom it never asks the file system (that costs a call per kick). */
juce::String relativePath (const juce::File& file, const juce::File& folder);
} // namespace ozm::paths

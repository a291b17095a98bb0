#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace ozm
{
/** The global UI preferences in "ui.xml", shared by every instance on the machine: a new
    instance starts from them, the user's last explicit choice in any instance is written back. */
struct UiPrefs
{
    float uiScale = 1.0f;
    bool uiScaleChosen = false; // the file names a window size: the user picked one
    bool uiDarkMode = false;
    bool showTooltips = true;
    bool playWhenBrowsing = true; // a kick chosen in the browser sounds
    juce::String lastImportFolder;  // where the chooser opens: where the last kicks came from

    /** machineFolder() / "ui.xml". */
    static juce::File file();

    /** What the file holds, with the defaults for anything it lacks; nothing when it is missing
        or can't be parsed. */
    static std::optional<UiPrefs> load();

    /** Writes one attribute (a bool as "1" or "0") into the file, starting afresh when it holds
        something else: a read-modify-write under a lock of this user's instances (MachineLock).
        When the lock can't be had in time the value is kept and written with the next save
        (load() already returns it). Failures are ignored. */
    static void save (const juce::String& key, const juce::var& value);

    /** The window sizes, smallest first. */
    static constexpr float scales[] = { 0.75f, 1.0f, 1.5f, 2.0f };

    /** One of the window sizes; anything else opens at full size. */
    static float validScale (double stored);
    static bool isValidScale (double stored);
};
} // namespace ozm

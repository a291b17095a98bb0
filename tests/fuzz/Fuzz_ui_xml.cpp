// "ui.xml" as read when an instance starts and rewritten when a preference changes.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& proc = fuzz::processor();
    DovAudioProcessor::getUiPrefsFile().getParentDirectory().createDirectory();
    DovAudioProcessor::getUiPrefsFile().replaceWithData (data, size);
    proc.loadGlobalUiPrefs();
    if (proc.uiScale != 1.0f && proc.uiScale != 0.75f)
        __builtin_trap();
    proc.saveGlobalUiPref ("uiDarkMode", (size & 1) != 0);
    return 0;
}

// "ui.xml" as read when an instance starts and rewritten when a preference changes.
#include "FuzzSupport.h"
#include "library/UiPrefs.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& proc = fuzz::processor();
    DovAudioProcessor::getUiPrefsFile().getParentDirectory().createDirectory();
    DovAudioProcessor::getUiPrefsFile().replaceWithData (data, size);
    proc.loadGlobalUiPrefs();
    // Whatever the file says, the window opens at one of its sizes.
    if (! ozm::UiPrefs::isValidScale (proc.uiScale))
        __builtin_trap();
    proc.saveGlobalUiPref ("uiDarkMode", (size & 1) != 0);
    return 0;
}

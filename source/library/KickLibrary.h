#pragma once

#include <juce_core/juce_core.h>

/** The kick library on disk: where installed kicks are found, which files count as kicks, the
    user's own kicks and folders, and imports into them. Nothing here keeps state or needs a
    processor; everything belongs to the message thread. */
namespace ozm::library
{
/** Lower-case extensions with their dot that the basic audio formats read, worked out once. */
juce::StringArray supportedAudioExtensions();

/** The installed-kicks folder for a plug-in or application file: "DOV Presets" beside the
    bundle (or the application), else the system-wide presets folder when that exists, else the
    one beside (which then does not exist). */
juce::File findPresetsFolder (const juce::File& applicationFile);

/** The user manual of the install a plug-in or application file belongs to
    (P/share/doc/dov/DOV-User-Manual.pdf for an app in P/lib/dov or a bundle in P/lib/vst3 or
    P/lib/lv2), or none when it is not there. */
juce::File findInstalledManual (const juce::File& applicationFile);

/** findPresetsFolder for the running plug-in or application. */
juce::File presetsFolder();

/** The kicks directly inside an installed-kicks folder, sorted naturally by name. */
juce::Array<juce::File> scanInstalledKicks (const juce::File& folder);

/** True when the file lies anywhere below the user kicks root. */
bool isUserKick (const juce::File& file);

/** True when the file or folder lies below the user kicks root with every link on the way to it
    resolved: a linked folder inside the library that points elsewhere does not count. The entry
    itself is not resolved, and the parts of the path that don't exist yet are taken as written. */
bool staysInsideUserKicks (const juce::File& file);

/** The user folder name ("Techno/Hard"; "" for the root) of the folder holding a user kick. */
juce::String userKickFolderOf (const juce::File& file);

/** The folder on disk for a user folder name; the root for "" or any name leading outside it. */
juce::File userKickFolderFile (const juce::String& folder);

/** Every user kick, sorted naturally by its path below the root. Linked folders are not
    entered (here, in the folder list and in dropped folders); linked files are kicks. */
juce::Array<juce::File> scanUserKicks();

/** Every kick of the library as the browser lists it: the installed kicks (scanInstalledKicks of
    presetsFolder), then the user's (scanUserKicks). Only reads the disk: any thread may call it. */
std::vector<juce::File> allKicks();

/** Every user folder name, sorted naturally; hidden folders and the sort history left out. */
juce::StringArray scanUserFolders();

/** Copies dropped or chosen files and folders into a user folder. Returns the new files in the
    order copied; what is not a readable kick, is already there or comes from our own drag-out
    folder is skipped. Nothing is ever overwritten. */
juce::Array<juce::File> importUserKicks (const juce::Array<juce::File>& files, const juce::String& folder);
} // namespace ozm::library

#pragma once

#include <juce_core/juce_core.h>

namespace ozm::trash
{
enum class Outcome
{
    trashed, // in the trash, where a file manager can restore it
    failed   // still where it was: no trash could take it, and it is never deleted instead
};

/** Moves a file (or a link, as itself) into the user's trash.

    On Linux this is the freedesktop.org home trash, $XDG_DATA_HOME/Trash or else
    ~/.local/share/Trash: its files/ and info/ folders are created when missing, an info entry
    records where the file came from and when, and a name already in the trash is not reused;
    a name too long for its entry is shortened in the trash. JUCE's own moveToTrash gives up
    when the trash has never been created. Elsewhere the framework's moveToTrash. */
Outcome moveToTrash (const juce::File& file);

/** The home trash folder (Linux). */
juce::File homeTrashFolder();

/** An absolute path as the info entry's Path= key holds it: each UTF-8 byte other than an
    unreserved character or "/" written as %XX. */
juce::String encodeTrashPath (const juce::String& absolutePath);
} // namespace ozm::trash

#pragma once

#include <juce_core/juce_core.h>

namespace ozm
{
/** The user's starred kicks, shared by every instance of the program on the machine.

    The list lives in machineFolder() / "favorites.xml". Every change is a whole
    read-modify-write of that file under a named inter-process lock, starting from what is on
    disk, so instances toggling different kicks at the same time never undo each other.
    `ids` is this instance's copy; other instances' changes show up at the next refresh() or
    toggle. Message thread only. */
class FavoritesStore
{
public:
    /** Favourite ids in file order, without duplicates; compared case-sensitively. */
    juce::StringArray ids;

    /** Reloads `ids` from the file, under the lock. */
    void refresh();

    /** The list stored in the file; empty when it is missing, a folder, unreadable or not XML.
        The caller must hold the lock. */
    juce::StringArray loadFromDiskUnlocked() const;

    /** A user kick's path relative to the user kicks root ("Techno/k1.wav", "k2.wav"); for
        any other file its file name ("Kick 01.wav"). */
    static juce::String idForFile (const juce::File& file);

    /** Memory only: no disk access, no lock. */
    bool isFavorite (const juce::String& id) const;

    /** Stars the id if the file does not hold it, otherwise un-stars it, and rewrites the file.
        An empty id is ignored. A failed write is silent; `ids` still shows the change. */
    void toggleFavorite (const juce::String& id);
};
} // namespace ozm

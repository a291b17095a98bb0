#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ozm
{
/** The user's starred kicks, shared by every instance of the program on the machine.

    The list lives in machineFolder() / "favorites.xml". Every change is a whole
    read-modify-write of that file under a lock of this user's instances (MachineLock),
    starting from what is on disk, so instances toggling different kicks at the same time never
    undo each other. The wait for the lock is bounded: a change made while another instance
    holds it too long is kept in memory and written by the next refresh() or toggle that gets
    the lock. `ids` is this instance's copy; other instances' changes show up at the next
    refresh() or toggle. Message thread only. */
class FavoritesStore
{
public:
    /** Favourite ids in file order, without duplicates; compared case-sensitively. */
    juce::StringArray ids;

    /** Makes a last try, under the bounded lock, to write a change still unwritten. */
    ~FavoritesStore();

    /** Reloads `ids` from the file, under the lock, and writes any change still unwritten.
        When the lock can't be had in time, `ids` is what the file holds with those changes. */
    void refresh();

    /** The list stored in the file; empty when it is missing, a folder, unreadable or not XML.
        The file is only ever replaced whole, so this is safe without the lock, but only a
        holder of the lock may write what it read back. */
    juce::StringArray loadFromDiskUnlocked() const;

    /** A user kick's path relative to the user kicks root ("Techno/k1.wav", "k2.wav"); for
        any other file its file name ("Kick 01.wav"). */
    static juce::String idForFile (const juce::File& file);

    /** True when a kick that exists has the id: the user kick at that path, or for a plain file
        name a kick of that name in the installed-kicks folder. An installed kick and a user kick
        directly in the root share an id, so one of them going must not take the other's star. */
    static bool idNamesAKick (const juce::String& id, const juce::File& installedFolder);

    /** Memory only: no disk access, no lock. */
    bool isFavorite (const juce::String& id) const;

    /** Stars the id if the file does not hold it, otherwise un-stars it, and rewrites the file.
        An empty id is ignored. A failed write is silent; `ids` still shows the change. */
    void toggleFavorite (const juce::String& id);

private:
    /** A change made while the lock could not be had, to be written with the next one. */
    struct Unwritten
    {
        juce::String id;
        bool starred = false;
    };
    std::vector<Unwritten> unwritten;

    void applyUnwritten (juce::StringArray& list) const;
};
} // namespace ozm

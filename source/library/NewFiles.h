#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The one way the program puts a user's file under a new name: copies, moves and written files.

    A new file is created only where nothing is (not even a dangling link), so two instances
    that pick the same name never write into each other's file, and nothing is overwritten.
    A copy reads the source through a stream it opened itself, no more than the size the source
    had when it was opened, and keeps the copy only when the source neither shrank, grew nor
    changed meanwhile (another program may still be writing it, or delete it). A copy or write
    that fails leaves no partial file behind. The framework's copyFileTo does none of this: it
    reads a source that vanished after its checks without looking, which trips its assertion. */
namespace ozm::library
{
enum class NewFileResult
{
    done,      // the new file holds everything
    nameTaken, // something already was at the target, and was not touched: try another name
    failed     // nothing was made, and the source is where it was
};

/** Copies a regular file (a link counts as what it points to) to a new file at target.
    Fails for a source that is not a regular file, holds more than maxBytes, can't be read or
    changes while it is read. With syncToDisk the copy is on the disk before this returns. */
NewFileResult copyToNewFile (const juce::File& source, const juce::File& target, juce::int64 maxBytes,
                             bool syncToDisk = false);

/** Writes the bytes to a new file at target. */
NewFileResult writeNewFile (const juce::File& target, const juce::MemoryBlock& data);

/** Moves a file, or a link as itself, to target without ever replacing what is there. Across
    file systems the file is copied (on the disk before the original goes) and then removed;
    a link is made anew. */
NewFileResult moveToNewName (const juce::File& file, const juce::File& target);

/** Makes a new file in folder under the first free name the framework's getNonexistentChildFile
    gives for stem and extension: when another process takes a name first, the next one is
    tried. Returns the file made, or File() when make failed (or no name could be had). */
juce::File makeUnderFreeName (const juce::File& folder, const juce::String& stem, const juce::String& extension,
                              bool numbersInBrackets, const std::function<NewFileResult (const juce::File&)>& make);

/** Creates a folder with its parents. Another process creating one of them at the same moment
    is no failure (the framework's createDirectory then fails). */
bool makeFolder (const juce::File& folder);

/** True when both are readable regular files with the same bytes. */
bool sameContents (const juce::File& a, const juce::File& b);
} // namespace ozm::library

#pragma once

#include <juce_core/juce_core.h>

/** The folder the drag-out writes its files into, before the system's drag and drop hands
    them on. It is private to the user, checked before every use, and tidied without ever
    touching anything the program did not write there itself. */
namespace ozm::dragfolder
{
/** $XDG_RUNTIME_DIR / "DOV Drag" when that runtime folder is usable (an absolute path to a real
    folder of this user's that no one else may write to), otherwise "DOV Drag-<uid>" in the
    temporary folder. The path only: nothing is created or checked. */
juce::File root();

enum class Access
{
    ready,      // both folders are this user's own and private
    notPrivate, // something is there that fails the check: it is left exactly as it is
    unavailable // could not be created (no temporary folder, no room, no permission)
};

struct InstanceFolder
{
    Access access = Access::unavailable;
    juce::File root;   // set when ready
    juce::File folder; // root / instance id, set when ready
};

/** root() and its folder for one instance id, each created with mode 0700 when missing and
    then checked with lstat: a real folder, not a link, owned by this user and writable by no
    one else. Never changes the mode or owner of anything. An id that is not an instance id
    (isInstanceId) is unavailable. */
InstanceFolder openInstanceFolder (const juce::String& instanceId);

/** True for anything at or below a drag folder: this user's root, the "DOV Drag" and
    "DOV Drag-<uid>" folders of any user in the runtime or temporary folder, among them the
    shared "DOV Drag" of earlier versions. Judged both by the path as given and by the path the
    file system resolves it to. */
bool contains (const juce::File&);

/** An instance id as the processor makes them: a UUID in lower-case hex (8-4-4-4-12). */
bool isInstanceId (const juce::String&);

/** Tidies a root that openInstanceFolder() made ready. In the folder of instanceId it deletes
    the wav files last changed more than 5 minutes before now; in every other folder named by
    an instance id and last changed more than 24 hours before now it deletes the wav files,
    then the folder when that leaves it empty. Only plain files ending in ".wav" and folders
    named by instance ids are touched; links are never followed and no other entry is
    entered, changed or removed. */
void removeOldDrags (const juce::File& readyRoot, const juce::String& instanceId, juce::Time now);
} // namespace ozm::dragfolder

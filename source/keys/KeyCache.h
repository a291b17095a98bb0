#pragma once

#include "keys/KeyDetector.h"
#include "library/AudioFileOpener.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>

namespace ozm
{
/** Detected keys of library kicks, computed once per file on a low-priority worker thread,
    validated against each file's size and modification time, and kept in "keycache.xml" so they
    survive restarts.

    The worker starts with the cache and sleeps until the first look-up that misses. Look-ups,
    load and the onResultsChanged callback belong to the message thread. */
class KeyCache : private juce::Thread
{
public:
    struct Entry
    {
        juce::int64 size = 0;           // file size in bytes when computed (0 if unreadable)
        juce::int64 modified = 0;       // modification time, ms since 1970 (0 if unreadable)
        juce::uint32 lastCheckedMs = 0; // millisecond counter at the last check; 0 once loaded
        KeyResult result;
    };

    /** The cache file's name inside the machine folder. */
    static constexpr const char* fileName = "keycache.xml";

    KeyCache();

    /** Stops the worker (waiting up to two seconds); the worker saves what it computed on its way out. */
    ~KeyCache() override;

    /** Reads the cached results from file and remembers it as the place to save to. A missing,
        unreadable or foreign file leaves the cache empty; it is replaced at the next save. */
    void load (const juce::File& file);

    /** True with out set when a current result is known (it may itself be not valid). False
        means the file is queued for detection (or gone) and out is untouched. */
    bool lookup (const juce::File& file, KeyResult& out);

    /** Files waiting for detection, including the one being analysed. */
    int getNumPending() const;

    /** Called on the message thread after new results were stored. */
    std::function<void()> onResultsChanged;

private:
    void run() override;
    void saveIfDirty();
    KeyResult analyse (const juce::File& file);
    void postNotification();

    juce::CriticalSection lock;
    std::map<juce::String, Entry> entries;
    std::deque<juce::File> queue;
    juce::File analysing; // taken off the queue and not yet stored
    juce::File cacheFile;
    bool dirty = false;

    juce::AudioFormatManager& formatManager = basicAudioFormats(); // the process-wide one
    std::atomic<bool> notifyPending { false };
    juce::uint32 lastNotifyMs = 0; // worker only
    juce::uint32 lastSaveMs = 0;   // worker only

    JUCE_DECLARE_WEAK_REFERENCEABLE (KeyCache)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyCache)
};
} // namespace ozm

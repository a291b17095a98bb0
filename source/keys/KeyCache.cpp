#include "keys/KeyCache.h"

#include "library/AudioFileOpener.h"
#include "library/SafeXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace ozm
{
namespace
{
constexpr int freshForMs = 2000;       // a result checked this recently is trusted without touching the disk
constexpr int notifyIntervalMs = 150;  // at most one repaint request per interval during a batch
constexpr int saveIntervalMs = 10000;  // while busy, save at most this often
constexpr int stopTimeoutMs = 2000;
constexpr double analysedSeconds = 1.5;

// A hostile header (an absurd rate) must not make the worker allocate gigabytes; 1.5 s of
// 8 channels at 768 kHz is well inside this.
constexpr juce::int64 maxDecodedSamples = 16 * 1024 * 1024;

// One KEY entry takes about 300 bytes, so this holds over 200,000 kicks. A larger file is not
// a cache this program wrote; it is refused unread (and so rebuilt) rather than read into memory.
constexpr juce::int64 maxCacheFileBytes = 64 * 1024 * 1024;

const juce::Identifier rootTag ("DOVKeyCache");
const juce::Identifier keyTag ("KEY");

namespace attr
{
const juce::Identifier path ("path"), size ("size"), modified ("modified"), valid ("valid"), hz ("hz"),
    note ("note"), cents ("cents"), glide ("glide"), settled ("settled"), approx ("approx");
}

juce::uint32 nowMs() noexcept { return juce::Time::getMillisecondCounter(); }

// Unsigned 32-bit difference, so the counter wrapping round does not matter.
juce::uint32 elapsedSince (juce::uint32 then, juce::uint32 now) noexcept { return now - then; }

juce::int64 modificationMs (const juce::File& file) { return file.getLastModificationTime().toMilliseconds(); }

bool toInt64 (double value, juce::int64& out) noexcept
{
    if (! std::isfinite (value) || std::abs (value) >= 9.0e18)
        return false;
    out = (juce::int64) value;
    return true;
}

/** Reads one KEY element; false when it has no path or numbers no real file could have. */
bool readEntry (const juce::XmlElement& e, juce::String& path, KeyCache::Entry& entry)
{
    path = e.getStringAttribute (attr::path);
    if (path.isEmpty())
        return false;

    if (! toInt64 (e.getDoubleAttribute (attr::size), entry.size)
        || ! toInt64 (e.getDoubleAttribute (attr::modified), entry.modified))
        return false;

    auto& r = entry.result;
    r.valid = e.getBoolAttribute (attr::valid);
    r.hz = e.getDoubleAttribute (attr::hz);
    r.note = e.getIntAttribute (attr::note);
    r.cents = (float) e.getDoubleAttribute (attr::cents);
    r.glide = (float) e.getDoubleAttribute (attr::glide);
    r.settled = (float) e.getDoubleAttribute (attr::settled);
    r.approx = e.getBoolAttribute (attr::approx);

    // NaN or infinity would reach the tooltips' rounding; drop the entry so the kick is analysed again.
    return std::isfinite (r.hz) && std::isfinite (r.cents) && std::isfinite (r.glide) && std::isfinite (r.settled);
}

// The framework's own double text keeps 16 significant digits, which does not always read back
// to the same double; the shortest round-trip form does, so a reloaded key is the computed one.
juce::String exactText (double value)
{
    char text[64];
    const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
    return juce::String (text, (size_t) (end - text));
}

void writeEntry (juce::XmlElement& e, const juce::String& path, const KeyCache::Entry& entry)
{
    const auto& r = entry.result;
    e.setAttribute (attr::path, path);
    e.setAttribute (attr::size, (double) entry.size);
    e.setAttribute (attr::modified, (double) entry.modified);
    e.setAttribute (attr::valid, r.valid ? 1 : 0);
    e.setAttribute (attr::hz, exactText (r.hz));
    e.setAttribute (attr::note, r.note);
    e.setAttribute (attr::cents, (double) r.cents);
    e.setAttribute (attr::glide, (double) r.glide);
    e.setAttribute (attr::settled, (double) r.settled);
    e.setAttribute (attr::approx, r.approx ? 1 : 0);
}
} // namespace

KeyCache::KeyCache() : juce::Thread ("DOV key detect")
{
    // Create the weak reference's shared pointer here, before the worker can race to do it.
    juce::WeakReference<KeyCache> self (this);
    juce::ignoreUnused (self);

    startThread (juce::Thread::Priority::low);
}

KeyCache::~KeyCache()
{
    stopThread (stopTimeoutMs);
    masterReference.clear();
}

void KeyCache::load (const juce::File& file)
{
    const auto xml = parseXmlFileSafely (file, defaultMaxXmlDepth, maxCacheFileBytes);

    const juce::ScopedLock sl (lock);

    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (rootTag.toString()))
    {
        // Tags compare without regard to case (JUCE's own tag test asserts on a case mismatch).
        for (auto* child : xml->getChildIterator())
        {
            if (! child->getTagName().equalsIgnoreCase (keyTag.toString()))
                continue;

            juce::String path;
            Entry entry;
            if (readEntry (*child, path, entry))
                entries[path] = entry;
        }
    }

    cacheFile = file;
    dirty = false;
}

bool KeyCache::lookup (const juce::File& file, KeyResult& out)
{
    const auto now = nowMs();
    const auto key = file.getFullPathName();

    {
        const juce::ScopedLock sl (lock);
        const auto it = entries.find (key);
        if (it != entries.end() && elapsedSince (it->second.lastCheckedMs, now) < (juce::uint32) freshForMs)
        {
            out = it->second.result;
            return true;
        }
    }

    // Gone, a folder, or a pipe or device named like a kick: no key, and nothing for the worker.
    if (! isRegularFile (file))
    {
        const juce::ScopedLock sl (lock);
        entries.erase (key);
        return false;
    }

    const auto size = file.getSize();
    const auto modified = modificationMs (file);

    {
        const juce::ScopedLock sl (lock);
        const auto it = entries.find (key);
        if (it != entries.end() && it->second.size == size && it->second.modified == modified)
        {
            it->second.lastCheckedMs = now;
            out = it->second.result;
            return true;
        }

        // A stale entry stays until its replacement is stored. The file being analysed counts as
        // queued: the browser repaints while it works, and queueing it again would analyse it twice.
        if (file != analysing && std::find (queue.begin(), queue.end(), file) == queue.end())
            queue.push_back (file);
    }

    notify();
    return false;
}

int KeyCache::getNumPending() const
{
    const juce::ScopedLock sl (lock);
    return (int) queue.size() + (analysing == juce::File() ? 0 : 1);
}

void KeyCache::run()
{
    while (! threadShouldExit())
    {
        juce::File file;
        {
            const juce::ScopedLock sl (lock);
            if (! queue.empty())
            {
                file = queue.front();
                queue.pop_front();
                analysing = file;
            }
        }

        if (file == juce::File())
        {
            saveIfDirty();
            wait (-1);
            continue;
        }

        // Read before detecting, so a change made during the analysis makes the entry stale.
        const auto size = file.getSize();
        const auto modified = modificationMs (file);
        const auto result = analyse (file);

        size_t remaining = 0;
        {
            const juce::ScopedLock sl (lock);
            entries[file.getFullPathName()] = Entry { size, modified, nowMs(), result };
            dirty = true;
            analysing = juce::File();
            remaining = queue.size();
        }

        const auto now = nowMs();
        if (remaining == 0 || elapsedSince (lastNotifyMs, now) >= (juce::uint32) notifyIntervalMs)
        {
            lastNotifyMs = now;
            postNotification();
        }

        if (elapsedSince (lastSaveMs, now) >= (juce::uint32) saveIntervalMs)
            saveIfDirty();
    }

    saveIfDirty();
}

KeyResult KeyCache::analyse (const juce::File& file)
{
    auto opened = openAudioFile (formatManager, file);

    // A reader without channels has nothing to detect.
    if (opened.reader == nullptr || opened.reader->numChannels == 0)
        return {};

    // The first 1.5 s as the header counts them: the missing end of a truncated file reads as silence.
    const auto sampleRate = opened.sampleRate;
    const auto wanted = (juce::int64) (sampleRate * analysedSeconds);
    const auto numSamples = juce::jmin (opened.reader->lengthInSamples, wanted);
    const auto numChannels = (juce::int64) opened.channels;
    if (numSamples <= 0 || numChannels * numSamples > maxDecodedSamples)
        return {};

    juce::AudioBuffer<float> buffer ((int) numChannels, (int) numSamples);
    if (! opened.reader->read (&buffer, 0, (int) numSamples, 0, true, true))
        return {};

    return KeyDetector::detect (buffer, sampleRate);
}

void KeyCache::postNotification()
{
    bool expected = false;
    if (! notifyPending.compare_exchange_strong (expected, true))
        return;

    juce::WeakReference<KeyCache> weak (this);
    const bool posted = juce::MessageManager::callAsync ([weak]
    {
        auto* cache = weak.get();
        if (cache == nullptr)
            return;

        cache->notifyPending = false;

        // A copy, so the callback may clear or replace itself.
        if (auto callback = cache->onResultsChanged)
            callback();
    });

    // Without a message loop nothing would ever clear the flag and notifications would stop for good.
    if (! posted)
        notifyPending = false;
}

void KeyCache::saveIfDirty()
{
    juce::File target;
    {
        const juce::ScopedLock sl (lock);
        if (! dirty || cacheFile.getFullPathName().isEmpty())
            return;
        target = cacheFile;
        dirty = false;
    }

    lastSaveMs = nowMs();

    juce::XmlElement root (rootTag);
    {
        const juce::ScopedLock sl (lock);
        for (const auto& [path, entry] : entries)
            writeEntry (*root.createNewChildElement (keyTag.toString()), path, entry);
    }

    // A failed write is not retried until something else changes; the cache can always be rebuilt.
    target.getParentDirectory().createDirectory();
    root.writeTo (target);
}
} // namespace ozm

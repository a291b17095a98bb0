#pragma once

#include "update/ReleaseConfig.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

namespace ozm
{
/** What the settings overlay shows about newer versions. */
struct UpdateInfo
{
    bool available = false;   // latestVersion is newer than the running version
    juce::String latestVersion;
    juce::String updateUrl;   // a trusted download page, or empty
};

/** The last release announced by the maker's service, whether it is newer than this build, and
    an explicit check on request. Nothing is ever checked in the background: only
    checkForUpdatesNow talks to the network. The stored information survives restarts in a small
    file; listeners hear of every change on the message thread. */
class ReleaseInfoService : public juce::ChangeBroadcaster,
                           private juce::AsyncUpdater
{
public:
    /** Where a check goes. Plain http is refused unless allowLoopbackHttp is set, and then only
        for this machine's loopback address (the tests' servers). */
    struct Endpoint
    {
        juce::String address;
        int timeoutMs = release::timeoutMs; // never below a second: 0 would be no limit at all
        bool allowLoopbackHttp = false;
    };

    static Endpoint shippedEndpoint();
    /** machineFolder() / "release.xml". */
    static juce::File defaultStoreFile();

    ReleaseInfoService();
    ReleaseInfoService (Endpoint, juce::File storeFile);
    /** Cancels running checks and waits for them; their callbacks never arrive. */
    ~ReleaseInfoService() override;

    /** Any thread. */
    UpdateInfo getUpdateInfo() const;

    using CheckCallback = std::function<void (UpdateInfo info, bool reached)>;
    /** Queries the service on a background thread and returns at once. The callback runs on the
        message thread with the information as stored after the answer; reached is false when
        no well-formed reply came, and info is then the release last announced. */
    void checkForUpdatesNow (CheckCallback);

    /** Stores a query's outcome; true when the stored information changed. A page outside the
        trusted prefixes is stored as empty. Any thread. */
    bool adoptReleaseInfo (bool reached, const juce::String& latestVersion, const juce::String& updateUrl);

    /** Message thread; checks already running keep the endpoint they started with. */
    void setEndpoint (Endpoint);

    static juce::String runningVersion();
    /** Digits and dots only, 1 to 4 numbers ("1.4", "1.10.0"), at most release::maxVersionLength. */
    static bool isVersionText (const juce::String&);
    /** Component-wise numeric comparison: "1.10.0" is newer than "1.3.0", "1.3" equals "1.3.0". */
    static bool isNewer (const juce::String& latest, const juce::String& running);
    /** The trimmed address when it lies under a trusted prefix and is safe to hand to a browser,
        else empty. */
    static juce::String trustedPage (const juce::String& address);

    struct Reply
    {
        bool wellFormed = false;
        juce::String latestVersion, updateUrl;
    };
    /** A reply body: a strict JSON object whose "latestVersion" is a version (isVersionText) or
        empty and whose "updateUrl" is a string, nothing after it, at most release::maxReplyBytes
        of UTF-8, nested at most 8 deep, no empty key. Anything else is not well-formed. */
    static Reply parseReply (const void* data, size_t size);

private:
    class Query;

    /** Listeners hear of a change stored on any thread here, on the message thread. */
    void handleAsyncUpdate() override;

    static Reply fetch (Query&);
    void load();
    void save();
    void removeFinishedQueries();

    Endpoint endpoint;
    const juce::File storeFile;

    mutable juce::CriticalSection lock;   // the two strings
    juce::String latestVersion, updateUrl;
    juce::CriticalSection saveLock;       // one writer at a time, always the newest state

    juce::CriticalSection queriesLock;
    std::vector<std::unique_ptr<Query>> queries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReleaseInfoService)
};

/** Opens a web page or a mail address with the system's opener (xdg-open from PATH's absolute
    folders, the address its only argument), after checking it again: only https and mailto
    addresses made of plain URL characters. False when refused or when there is no opener.
    Message thread. */
bool openInDefaultBrowser (const juce::String& address);

/** True for an https or mailto address, or a file:/// address of a PDF, of printable ASCII
    without spaces, quotes, backslashes, '$', '`', '<', '>' or braces. */
bool isSafeToOpen (const juce::String& address);

/** Where the manual link leads: the installed manual as a file:/// address (every character but
    letters, digits and "_-.~" escaped) when there is one, the maker's download address otherwise. */
juce::String manualLinkAddress (const juce::File& installedManual);
} // namespace ozm

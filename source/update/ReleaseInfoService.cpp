#include "update/ReleaseInfoService.h"

#include "library/LibraryPaths.h"
#include "library/SafeXml.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace ozm
{
namespace
{
const char* const rootTag = "DOV_RELEASE";

/** Deeper than any reply of ours; JUCE's JSON parser recurses once per level. */
constexpr int maxJsonDepth = 8;

/** What JUCE's parser may be given: strict JSON (RFC 8259: no single quotes, comments, trailing
    commas or text after the value), one object at the top, nesting within the limit, no empty
    key (JUCE names each key with a juce::Identifier, which must not be empty) and no number with
    more than 18 integer digits (JUCE reads them into an int64 first). JUCE's own
    parser accepts more, in which a depth count can't see, and recurses without bound; nlohmann's
    keeps its nesting on the heap, so no input can exhaust the stack here. */
class ReplyShape final : public nlohmann::json_sax<nlohmann::json>
{
public:
    static bool accepts (const char* bytes, size_t size)
    {
        ReplyShape shape;
        return nlohmann::json::sax_parse (bytes, bytes + size, &shape, nlohmann::json::input_format_t::json,
                                          true, false);
    }

    bool null() override                                           { return insideTheObject(); }
    bool boolean (bool) override                                   { return insideTheObject(); }
    bool number_integer (number_integer_t v) override              { return insideTheObject() && v > -maxDigits && v < maxDigits; }
    bool number_unsigned (number_unsigned_t v) override            { return insideTheObject() && v < (number_unsigned_t) maxDigits; }
    bool number_float (number_float_t, const string_t& text) override
    {
        const size_t sign = text[0] == '-' ? 1 : 0;
        return insideTheObject() && text.find_first_not_of ("0123456789", sign) - sign <= 18;
    }
    bool string (string_t&) override                               { return insideTheObject(); }
    bool binary (binary_t&) override                               { return false; }
    bool start_object (std::size_t) override                       { return open (true); }
    bool start_array (std::size_t) override                        { return open (false); }
    bool end_object() override                                     { --depth; return true; }
    bool end_array() override                                      { --depth; return true; }
    bool key (string_t& name) override                             { return ! name.empty(); }
    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    /** JUCE reads a number's integer digits into an int64 before anything else: 18 digits fit. */
    static constexpr number_integer_t maxDigits = 1000000000000000000;

    bool insideTheObject() const { return depth > 0; }
    bool open (bool isObject) { return (depth > 0 || isObject) && ++depth <= maxJsonDepth; }

    int depth = 0;
};

bool isLoopbackHttp (const juce::String& address)
{
    if (! address.startsWithIgnoreCase ("http://"))
        return false;
    const auto authority = address.substring (7).upToFirstOccurrenceOf ("/", false, false);
    const auto host = authority.upToLastOccurrenceOf (":", false, false);
    return ! authority.containsChar ('@') && (host == "127.0.0.1" || host.equalsIgnoreCase ("localhost"));
}

bool isAllowedServiceAddress (const ReleaseInfoService::Endpoint& e)
{
    return e.address.startsWithIgnoreCase ("https://") || (e.allowLoopbackHttp && isLoopbackHttp (e.address));
}

/** The stored version when it is a version, else none: the text is shown and kept, so it is
    the maker's numbers, never free text. */
juce::String checkedVersion (const juce::String& v)
{
    return ReleaseInfoService::isVersionText (v) || v.isEmpty() ? v : juce::String();
}

/** atoi's reading of one component: leading decimal digits, 0 when there are none. */
long long componentValue (const juce::String& component)
{
    long long value = 0;
    for (auto p = component.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            break;
        value = juce::jmin (value * 10 + (c - '0'), (long long) 1e15); // no overflow on long digit runs
    }
    return value;
}
} // namespace

//==============================================================================
/** One check on its own thread. The service cancels and joins it before it goes, so the
    thread may use the service until run() returns. */
class ReleaseInfoService::Query : public juce::Thread
{
public:
    Query (ReleaseInfoService& s, Endpoint e, CheckCallback cb)
        : juce::Thread ("Release info check"), endpoint (std::move (e)), service (s), callback (std::move (cb)) {}

    ~Query() override { stopThread (-1); }

    void run() override
    {
        const auto reply = service.fetch (*this);
        if (threadShouldExit())
            return;

        service.adoptReleaseInfo (reply.wellFormed, reply.latestVersion, reply.updateUrl);
        const auto info = service.getUpdateInfo();
        const bool reached = reply.wellFormed;

        if (callback != nullptr)
            juce::MessageManager::callAsync ([cb = std::move (callback), info, reached] { cb (info, reached); });
    }

    /** Stops a transfer in progress; curl gives up within its next poll. */
    void cancel()
    {
        signalThreadShouldExit();
        const juce::ScopedLock sl (streamLock);
        if (stream != nullptr)
            stream->cancel();
    }

    void setStream (juce::WebInputStream* s)
    {
        const juce::ScopedLock sl (streamLock);
        stream = s;
        if (stream != nullptr && threadShouldExit())
            stream->cancel();
    }

    const Endpoint endpoint;

private:
    ReleaseInfoService& service;
    CheckCallback callback;
    juce::CriticalSection streamLock;
    juce::WebInputStream* stream = nullptr;
};

//==============================================================================
ReleaseInfoService::Endpoint ReleaseInfoService::shippedEndpoint()
{
    return { release::serviceAddress, release::timeoutMs, false };
}

juce::File ReleaseInfoService::defaultStoreFile()
{
    return paths::machineFolder().getChildFile ("release.xml");
}

ReleaseInfoService::ReleaseInfoService() : ReleaseInfoService (shippedEndpoint(), defaultStoreFile()) {}

ReleaseInfoService::ReleaseInfoService (Endpoint e, juce::File file)
    : endpoint (std::move (e)), storeFile (std::move (file))
{
    load();
}

ReleaseInfoService::~ReleaseInfoService()
{
    const juce::ScopedLock sl (queriesLock);
    for (auto& q : queries)
        q->cancel();
    queries.clear(); // each joins its thread
}

bool ReleaseInfoService::isVersionText (const juce::String& text)
{
    if (text.isEmpty() || text.length() > release::maxVersionLength)
        return false;

    juce::StringArray numbers;
    numbers.addTokens (text, ".", "");
    if (numbers.size() > 4)
        return false;

    for (const auto& n : numbers)
        if (n.isEmpty() || ! n.containsOnly ("0123456789"))
            return false;
    return true;
}

juce::String ReleaseInfoService::runningVersion()
{
    return JucePlugin_VersionString;
}

void ReleaseInfoService::setEndpoint (Endpoint e)
{
    endpoint = std::move (e);
}

UpdateInfo ReleaseInfoService::getUpdateInfo() const
{
    UpdateInfo info;
    {
        const juce::ScopedLock sl (lock);
        info.latestVersion = latestVersion;
        info.updateUrl = updateUrl;
    }
    info.available = isNewer (info.latestVersion, runningVersion());
    return info;
}

bool ReleaseInfoService::isNewer (const juce::String& latest, const juce::String& running)
{
    const auto a = latest.trim(), b = running.trim();
    if (a.isEmpty() || b.isEmpty())
        return false;

    // Empty components are kept: "1..2" is 1, 0, 2.
    const auto latestParts = juce::StringArray::fromTokens (a, ".", {});
    const auto runningParts = juce::StringArray::fromTokens (b, ".", {});
    for (int i = 0; i < juce::jmax (latestParts.size(), runningParts.size()); ++i)
    {
        const auto l = componentValue (latestParts[i]), r = componentValue (runningParts[i]);
        if (l != r)
            return l > r;
    }
    return false;
}

juce::String ReleaseInfoService::trustedPage (const juce::String& address)
{
    const auto a = address.trim();
    if (! isSafeToOpen (a))
        return {};
    for (const char* prefix : { release::websitePrefix, release::accountPrefix })
        if (a.startsWithIgnoreCase (prefix))
            return a;
    return {};
}

bool ReleaseInfoService::adoptReleaseInfo (bool reached, const juce::String& version, const juce::String& page)
{
    if (! reached)
        return false;

    const auto filteredPage = trustedPage (page);
    bool changed = false;
    {
        const juce::ScopedLock sl (lock);
        changed = version != latestVersion || filteredPage != updateUrl;
        latestVersion = version;
        updateUrl = filteredPage;
    }

    if (changed)
    {
        save();
        triggerAsyncUpdate();
    }
    return changed;
}

void ReleaseInfoService::handleAsyncUpdate()
{
    sendSynchronousChangeMessage();
}

//==============================================================================
void ReleaseInfoService::checkForUpdatesNow (CheckCallback callback)
{
    const juce::ScopedLock sl (queriesLock);
    removeFinishedQueries();
    queries.push_back (std::make_unique<Query> (*this, endpoint, std::move (callback)));
    queries.back()->startThread();
}

void ReleaseInfoService::removeFinishedQueries()
{
    queries.erase (std::remove_if (queries.begin(), queries.end(),
                                   [] (const auto& q) { return ! q->isThreadRunning(); }),
                   queries.end());
}

ReleaseInfoService::Reply ReleaseInfoService::fetch (Query& query)
{
    const auto& e = query.endpoint;
    if (! isAllowedServiceAddress (e))
        return {};

    juce::WebInputStream stream (juce::URL (e.address), false);
    stream.withConnectionTimeout (juce::jmax (1000, e.timeoutMs))
        .withNumRedirectsToFollow (0) // a redirect could lead off https
        .withExtraHeaders ("Accept: application/json");

    struct Registration
    {
        Query& q;
        Registration (Query& query, juce::WebInputStream& s) : q (query) { q.setStream (&s); }
        ~Registration() { q.setStream (nullptr); }
    } registration (query, stream);

    const auto start = juce::Time::getMillisecondCounter();
    if (! stream.connect (nullptr) || stream.getStatusCode() != 200
        || stream.getTotalLength() > release::maxReplyBytes)
        return {};

    juce::MemoryBlock body;
    char buffer[4096];
    while (! stream.isExhausted())
    {
        if (query.threadShouldExit() || juce::Time::getMillisecondCounter() - start > (juce::uint32) release::totalTimeLimitMs)
            return {};
        const int n = stream.read (buffer, (int) sizeof (buffer));
        if (n <= 0)
            break;
        body.append (buffer, (size_t) n);
        if (body.getSize() > (size_t) release::maxReplyBytes)
            return {};
    }

    if (stream.isError()) // cut off part-way
        return {};
    return parseReply (body.getData(), body.getSize());
}

ReleaseInfoService::Reply ReleaseInfoService::parseReply (const void* data, size_t size)
{
    if (size == 0 || size > (size_t) release::maxReplyBytes || data == nullptr
        || std::memchr (data, 0, size) != nullptr
        || ! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data), (int) size))
        return {};

    if (! ReplyShape::accepts (static_cast<const char*> (data), size))
        return {};

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);
    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed())
        return {};

    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return {};

    const auto& version = object->getProperty ("latestVersion");
    const auto& page = object->getProperty ("updateUrl");
    // An empty version is the service announcing nothing.
    if (! version.isString() || ! page.isString()
        || ! (version.toString().isEmpty() || isVersionText (version.toString())))
        return {};

    return { true, version.toString(), page.toString() };
}

//==============================================================================
void ReleaseInfoService::load()
{
    const auto xml = parseXmlFileSafely (storeFile, defaultMaxXmlDepth, 64 * 1024);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag))
        return;

    const juce::ScopedLock sl (lock);
    latestVersion = checkedVersion (xml->getStringAttribute ("latestVersion"));
    updateUrl = trustedPage (xml->getStringAttribute ("updateUrl"));
}

void ReleaseInfoService::save()
{
    const juce::ScopedLock saving (saveLock);
    juce::XmlElement root (rootTag);
    {
        const juce::ScopedLock sl (lock);
        root.setAttribute ("latestVersion", latestVersion);
        root.setAttribute ("updateUrl", updateUrl);
    }

    if (storeFile.getParentDirectory().createDirectory())
        root.writeTo (storeFile); // a temporary file renamed over the old one
}

//==============================================================================
bool isSafeToOpen (const juce::String& address)
{
    // A local file only as a document: the opener would run a program or a desktop entry.
    const bool localPdf = address.startsWith ("file:///") && address.endsWithIgnoreCase (".pdf");
    if (! (address.startsWithIgnoreCase ("https://") || address.startsWithIgnoreCase ("mailto:") || localPdf))
        return false;

    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= ' ' || c >= 0x7f)
            return false;
        if (juce::String ("\"'\\$`<>{}|^").containsChar (c))
            return false;
    }
    return true;
}

juce::String manualLinkAddress (const juce::File& installedManual)
{
    if (! installedManual.existsAsFile())
        return release::manualAddress;

    juce::String path;
    for (auto f = installedManual; ! f.isRoot(); f = f.getParentDirectory())
        path = "/" + juce::URL::addEscapeChars (f.getFileName(), true) + path;
    return "file://" + path;
}

namespace
{
/** xdg-open in one of PATH's absolute folders. A relative entry ("." or an empty one) means the
    working folder, which may be anyone's (/tmp). */
juce::File findSystemOpener()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", ""))
    {
        if (! folder.startsWithChar ('/'))
            continue;
        const auto opener = juce::File (folder).getChildFile ("xdg-open");
        if (opener.existsAsFile() && ::access (opener.getFullPathName().toRawUTF8(), X_OK) == 0)
            return opener;
    }
    return {};
}

/** The openers started, each kept until it has ended and been waited for. Message thread. */
class StartedOpeners : private juce::DeletedAtShutdown
{
public:
    ~StartedOpeners() override { clearSingletonInstance(); }

    bool start (const juce::StringArray& command)
    {
        running.erase (std::remove_if (running.begin(), running.end(), [] (const auto& c) { return ! c->isRunning(); }),
                       running.end());
        auto child = std::make_unique<juce::ChildProcess>();
        if (! child->start (command, 0))
            return false;
        running.push_back (std::move (child));
        return true;
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (StartedOpeners)

private:
    std::vector<std::unique_ptr<juce::ChildProcess>> running;
};

JUCE_IMPLEMENT_SINGLETON (StartedOpeners)
} // namespace

bool openInDefaultBrowser (const juce::String& address)
{
    if (! isSafeToOpen (address))
        return false;

    // The address is the opener's one argument: no shell reads it, and JUCE's own launcher (which
    // first runs the address as a program when a file of that name in the working folder is
    // executable) is never used.
    const auto opener = findSystemOpener();
    if (opener == juce::File())
        return false;
    return StartedOpeners::getInstance()->start (juce::StringArray (opener.getFullPathName(), address));
}
} // namespace ozm

// The release-information service: version rule, trusted pages, and checks against a real HTTP
// server on the loopback address.
#include "LoopbackHttpServer.h"
#include "TestUtils.h"
#include "update/ReleaseConfig.h"
#include "update/ReleaseInfoService.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using ozm::ReleaseInfoService;
using Server = LoopbackHttpServer;

namespace
{
// Passes the page rule whole. Case tables below keep raw pointers into this string, so it has to
// outlive them and stay unchanged.
const juce::String trustedPage = "https://quorvane.example/download/1.4.0";

// "arrived" says the callback ran at all, "reached" that it reported a usable answer; a failed
// check has the first without the second.
struct Outcome
{
    bool arrived = false, reached = false;
    ozm::UpdateInfo info;
    double seconds = 0.0;
};

/** Runs one check and pumps the message loop until its callback arrives. */
Outcome checkAndWait (ReleaseInfoService& service, int limitMs = 15000)
{
    // Shared with the callback, so one that arrives after the time limit still writes into a
    // living object and not into a stack frame that is gone.
    auto outcome = std::make_shared<Outcome>();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    service.checkForUpdatesNow ([outcome] (ozm::UpdateInfo info, bool reached)
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        outcome->arrived = true;
        outcome->reached = reached;
        outcome->info = info;
    });
    // The callback is delivered on this very thread, so a blocking wait would keep it from ever
    // arriving. Running the loop in 5 ms slices lets it in and still watches the limit.
    while (! outcome->arrived && juce::Time::getMillisecondCounterHiRes() - start < limitMs)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    outcome->seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return *outcome;
}

// The last value permits plain HTTP to the loopback address, which the test server needs and the
// shipped endpoint doesn't allow.
ReleaseInfoService::Endpoint loopback (const juce::String& address, int timeoutMs = 1000)
{
    return { address, timeoutMs, true };
}

// Change messages are posted, not called directly, and several may be merged into one. Tests
// therefore pump the loop before reading the count.
struct Counter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        ++count;
    }
    int count = 0;
};

void pump (int ms = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** A port nothing listens on: bound once, then released. */
} // namespace

TEST (ReleaseVersion, ComponentsCompareAsNumbers)
{
    struct Case { const char* latest; const char* running; bool newer; };
    // Components are compared from the left as numbers, so 1.10.0 is newer than 1.3.0 because 10
    // is more than 3. Missing ones count as 0, which makes "1.3" equal to "1.3.0". If either side
    // is empty, nothing is newer.
    const Case cases[] = {
        { "1.3.0", "1.3.0", false },
        { "1.2.9", "1.3.0", false },
        { "", "1.3.0", false },
        { "  \n", "1.3.0", false },
        { "1.4.0", "", false },
        { "1.3.1", "1.3.0", true },
        { "1.10.0", "1.3.0", true },
        { "1.3.0", "1.10.0", false },
        { "1.3", "1.3.0", false },
        { "1.3.0.0", "1.3", false },
        { "1.3.0.1", "1.3.0", true },
        { "2", "1.9.9", true },
        { " 1.4.0 ", "1.3.0", true },
        { "1.4.0-beta", "1.3.0", true },   // "0-beta" reads as 0
        { "1.3.0-rc2", "1.3.0", false },
        { "v2.0", "1.3.0", false },        // no leading digits: 0
        { "1..4", "1.3.0", false },        // the empty component is 0
        { "99999999999999999999999.0", "1.3.0", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ReleaseInfoService::isNewer (c.latest, c.running), c.newer) << c.latest << " vs " << c.running;

    // Tables further down rest on this value, such as the replies where 1.3.0 is no update and
    // 1.4.0 is one. Raising the version means going through them as well as changing this line.
    EXPECT_EQ (ReleaseInfoService::runningVersion(), "1.3.0");
}

TEST (ReleaseInfo, OnlyPagesUnderATrustedPrefixAreKept)
{
    struct Case { const char* received; const char* kept; };
    const Case cases[] = {
        { "https://quorvane.example/download/1.4.0", "https://quorvane.example/download/1.4.0" },
        { "HTTPS://QUORVANE.EXAMPLE/Download", "HTTPS://QUORVANE.EXAMPLE/Download" },
        { "  https://account.quorvane.example/downloads \n", "https://account.quorvane.example/downloads" },
        { "http://quorvane.example/download", "" },
        { "https://other.example/quorvane.example/", "" },
        { "https://quorvane.example.evil.example/", "" },
        { "https://quorvane.example@evil.example/", "" },
        { "https://quorvane.example", "" },
        { "https://quorvane.example/a b", "" },
        { "https://quorvane.example/\"; touch /tmp/x; \"", "" },
        { "https://quorvane.example/$(touch /tmp/x)", "" },
        { "https://quorvane.example/`id`", "" },
        { "https://quorvane.example/\xc3\xa9t\xc3\xa9", "" },
        { "javascript:alert(1)", "" },
        { "", "" },
    };
    // Decoded as UTF-8 explicitly because one case holds accented letters; the plain constructor
    // expects ASCII.
    for (const auto& c : cases)
        EXPECT_EQ (ReleaseInfoService::trustedPage (juce::String::fromUTF8 (c.received)), juce::String (c.kept)) << c.received;

    // The built-in addresses are held to the rule for opening links, so an edit to the
    // configuration that breaks it shows up here.
    for (const char* prefix : { ozm::release::websitePrefix, ozm::release::accountPrefix, ozm::release::serviceAddress })
    {
        EXPECT_TRUE (juce::String (prefix).startsWith ("https://")) << prefix;
        EXPECT_TRUE (ozm::isSafeToOpen (prefix)) << prefix;
    }
}

TEST (ReleaseInfo, AdoptStoresChangesOnlyAndTellsListenersOnTheMessageThread)
{
    testutil::TempDir temp;
    // Nothing in this test starts a check, so the address is only a placeholder. The information
    // is handed in directly.
    ReleaseInfoService service (loopback ("http://127.0.0.1:1/"), temp["release.xml"]);
    Counter listener;
    service.addChangeListener (&listener);

    EXPECT_FALSE (service.adoptReleaseInfo (false, "1.4.0", trustedPage)) << "a failed query stores nothing";
    EXPECT_TRUE (service.getUpdateInfo().latestVersion.isEmpty());
    EXPECT_FALSE (temp["release.xml"].exists());

    // True means that something changed and was stored. The listener hears of it only once the
    // message loop has run.
    EXPECT_TRUE (service.adoptReleaseInfo (true, "1.4.0", trustedPage));
    pump();
    EXPECT_EQ (listener.count, 1);
    EXPECT_TRUE (temp["release.xml"].existsAsFile());
    EXPECT_FALSE (service.adoptReleaseInfo (true, "1.4.0", trustedPage));
    pump();
    EXPECT_EQ (listener.count, 1) << "the same information again is no change";

    // The version is the same, but the new page fails the rule and is stored as empty, which
    // counts as a change. "available" stays true because it depends on the version alone.
    EXPECT_TRUE (service.adoptReleaseInfo (true, "1.4.0", "http://quorvane.example/download")) << "the page became untrusted";
    const auto info = service.getUpdateInfo();
    EXPECT_TRUE (info.available);
    EXPECT_EQ (info.latestVersion, "1.4.0");
    EXPECT_EQ (info.updateUrl, "");
    pump();
    EXPECT_EQ (listener.count, 2);
    // The listener is declared after the service and so is destroyed first; without this the
    // service would be left holding a pointer to it.
    service.removeChangeListener (&listener);
}

//==============================================================================
struct ServerFixture : ::testing::Test
{
    ServerFixture()
    {
        // Made in the body, when the server is already running and has an address to give. The
        // pointer lets tests destroy the service early.
        service = std::make_unique<ReleaseInfoService> (loopback (server.url()), temp["release.xml"]);
    }

    // Members are destroyed from last to first, so the service ends its work while the server and
    // the folder with its store file still exist. Keep it declared last.
    Server server;
    testutil::TempDir temp;
    std::unique_ptr<ReleaseInfoService> service;
};

TEST_F (ServerFixture, WellFormedRepliesAreStored)
{
    struct Case { Server::Reply reply; const char* version; const char* page; bool available; };
    // A page that fails the rule doesn't spoil the reply: the version is kept and the page is left
    // empty. Two empty strings are a valid answer that announces nothing, and unknown keys are
    // skipped whatever they contain.
    const Case cases[] = {
        { Server::release ("1.4.0", trustedPage), "1.4.0", trustedPage.toRawUTF8(), true },
        { Server::release ("1.4.0", "https://other.example/download"), "1.4.0", "", true },
        { Server::release ("1.4.0", "http://quorvane.example/download/1.4.0"), "1.4.0", "", true },
        { Server::release ("1.3.0", trustedPage), "1.3.0", trustedPage.toRawUTF8(), false },
        { Server::release ("1.2.0", trustedPage), "1.2.0", trustedPage.toRawUTF8(), false },
        { Server::release ("", ""), "", "", false },
        { Server::release ("1.10.0", ""), "1.10.0", "", true },
        { Server::json ("{\"notes\": [1, {\"a\": null}], \"latestVersion\": \"1.5\", \"updateUrl\": \"\"}"), "1.5", "", true },
    };
    for (const auto& c : cases)
    {
        // One service goes through all the cases, so each reply must replace what the one before
        // it stored, including the empty one.
        server.setReply (c.reply);
        const auto outcome = checkAndWait (*service);
        ASSERT_TRUE (outcome.arrived);
        EXPECT_TRUE (outcome.reached) << c.version;
        EXPECT_EQ (outcome.info.latestVersion, juce::String (c.version));
        EXPECT_EQ (outcome.info.updateUrl, juce::String (c.page)) << c.version;
        EXPECT_EQ (outcome.info.available, c.available) << c.version;
        // What the callback receives and what the service keeps must agree.
        EXPECT_EQ (service->getUpdateInfo().updateUrl, outcome.info.updateUrl);
    }
    EXPECT_TRUE (server.lastRequest().startsWith ("GET /dov/release.json HTTP/1.1\r\n")) << server.lastRequest();
    EXPECT_TRUE (server.lastRequest().containsIgnoreCase ("Accept: application/json"));
}

TEST_F (ServerFixture, AnythingElseIsNotReachedAndKeepsTheLastAnnouncement)
{
    const auto object = [] (const juce::String& inside) { return Server::json ("{" + inside + "}"); };
    // Builds a valid reply of exactly totalBytes: the head, the filler and two closing characters,
    // all of one byte each. Without a length header the client can't refuse it in advance and has
    // to stop while reading.
    const auto padded = [] (int totalBytes, bool sendLength)
    {
        const juce::String head = "{\"latestVersion\": \"1.9.0\", \"updateUrl\": \"\", \"pad\": \"";
        auto reply = Server::json (head + juce::String::repeatedString ("x", totalBytes - head.length() - 2) + "\"}");
        reply.sendLength = sendLength;
        return reply;
    };
    // The body is a valid announcement of 1.9.0 and the new location is on the same server.
    // Accepting the body would show in the version, following the redirect in the request count.
    auto redirect = Server::release ("1.9.0", "");
    redirect.status = 302;
    redirect.extraHeaders = "Location: " + server.url ("/elsewhere.json") + "\r\n";
    auto invalidUtf8 = Server::json ("{\"latestVersion\": \"1.9.0");
    // The bytes 0xff and 0xfe never occur in UTF-8. They are appended raw because a juce::String
    // couldn't carry them, and the rest of the tail closes the object, so the encoding is the only
    // fault.
    const char invalidTail[] = "\xff\xfe\", \"updateUrl\": \"\"}";
    invalidUtf8.body.append (invalidTail, sizeof (invalidTail) - 1);
    // 60,000 brackets in all stay below the 65,536-byte cap, so it is the nesting that gets this
    // refused and not the size.
    const auto deep = juce::String::repeatedString ("[", 30000) + juce::String::repeatedString ("]", 30000);
    // JUCE's parser reads single-quoted strings: '"' hides 60,000 brackets from a count that
    // only knows double quotes, and JUCE's recursion over them overflows the stack.
    const auto quotedDeep = "{\"p\":['\"'," + juce::String::repeatedString ("[", 60000) + "'\"']}";

    struct Case { const char* what; Server::Reply reply; };
    // Most of these carry 1.9.0 and would be taken as an update if their one defect were
    // overlooked. That shows below as a version other than 1.4.0.
    const Case cases[] = {
        { "malformed", Server::json ("{\"latestVersion\": \"1.9.0\", \"updateUrl\": ") },
        { "version a number", object ("\"latestVersion\": 190, \"updateUrl\": \"\"") },
        { "page null", object ("\"latestVersion\": \"1.9.0\", \"updateUrl\": null") },
        { "page missing", object ("\"latestVersion\": \"1.9.0\"") },
        { "an array", Server::json ("[\"1.9.0\", \"\"]") },
        { "a string", Server::json ("\"1.9.0\"") },
        { "text after the object", Server::json ("{\"latestVersion\": \"1.9.0\", \"updateUrl\": \"\"} {}") },
        { "nested past the limit", object ("\"a\": " + deep + ", \"latestVersion\": \"1.9.0\", \"updateUrl\": \"\"") },
        { "nesting hidden by single quotes", Server::json (quotedDeep) },
        { "single-quoted strings", Server::json ("{'latestVersion': '1.9.0', 'updateUrl': ''}") },
        { "a block comment", object ("\"latestVersion\": \"1.9.0\", /* note */ \"updateUrl\": \"\"") },
        { "a line comment", Server::json ("// note\n{\"latestVersion\": \"1.9.0\", \"updateUrl\": \"\"}") },
        { "a trailing comma", object ("\"latestVersion\": \"1.9.0\", \"updateUrl\": \"\",") },
        { "a bare key", object ("latestVersion: \"1.9.0\", \"updateUrl\": \"\"") },
        { "a raw control character", object ("\"latestVersion\": \"1.9.0\t\", \"updateUrl\": \"\"") },
        { "a hexadecimal number", object ("\"n\": 0x10, \"latestVersion\": \"1.9.0\", \"updateUrl\": \"\"") },
        { "a number JUCE can't read", object ("\"n\": [12345678901234567890.5], \"latestVersion\": \"1.9.0\", \"updateUrl\": \"\"") },
        { "an empty key", object ("\"\": 1, \"latestVersion\": \"1.9.0\", \"updateUrl\": \"\"") },
        { "invalid UTF-8", invalidUtf8 },
        { "empty body", Server::json ("") },
        { "version longer than a version", object ("\"latestVersion\": \"" + juce::String::repeatedString ("9", 65) + "\", \"updateUrl\": \"\"") },
        { "version with a message", object ("\"latestVersion\": \"9.0.0\\n\\nLICENCE REVOKED!\\nCall +1 555 0100\\u202e\", \"updateUrl\": \"\"") },
        { "version with letters", object ("\"latestVersion\": \"1.9.0-beta\", \"updateUrl\": \"\"") },
        { "version of five numbers", object ("\"latestVersion\": \"1.9.0.0.1\", \"updateUrl\": \"\"") },
        { "version with an empty number", object ("\"latestVersion\": \"1..9\", \"updateUrl\": \"\"") },
        { "version ending in a dot", object ("\"latestVersion\": \"1.9.\", \"updateUrl\": \"\"") },
        { "version with spaces", object ("\"latestVersion\": \" 1.9.0\", \"updateUrl\": \"\"") },
        { "over the cap, length given", padded (64 * 1024 + 1, true) },
        { "over the cap, no length", padded (64 * 1024 + 1, false) },
        { "404", Server::json ("{\"latestVersion\": \"1.9.0\", \"updateUrl\": \"\"}", 404) },
        { "redirect", redirect },
    };

    for (const auto& c : cases)
    {
        // Puts the known announcement back before each case, so one that wrongly stores something
        // can't affect those after it.
        service->adoptReleaseInfo (true, "1.4.0", trustedPage);
        server.setReply (c.reply);
        const auto outcome = checkAndWait (*service);
        ASSERT_TRUE (outcome.arrived) << c.what;
        EXPECT_FALSE (outcome.reached) << c.what;
        EXPECT_EQ (outcome.info.latestVersion, juce::String ("1.4.0")) << c.what;
        EXPECT_EQ (outcome.info.updateUrl, trustedPage) << c.what;
        EXPECT_TRUE (outcome.info.available) << c.what;
    }
    // One request per case also shows that a failed check isn't repeated.
    EXPECT_EQ (server.requestCount(), (int) std::size (cases)) << "the redirect is not followed";

    // The other side of the limit: 64 * 1024 bytes are read, while one byte more was refused
    // above, with and without a length header.
    server.setReply (padded (64 * 1024, false));
    EXPECT_TRUE (checkAndWait (*service).reached) << "a reply of exactly the cap is read";
    EXPECT_EQ (service->getUpdateInfo().latestVersion, "1.9.0");
}

TEST_F (ServerFixture, SilentServerTimesOutAndAMissingOneAnswersAtOnce)
{
    Server::Reply silent;
    silent.neverAnswer = true;
    server.setReply (silent);
    const auto timedOut = checkAndWait (*service);
    ASSERT_TRUE (timedOut.arrived);
    EXPECT_FALSE (timedOut.reached);
    // The lower bound shows that the check really waited for an answer; the upper one leaves room
    // for a busy machine on top of the one second.
    EXPECT_GE (timedOut.seconds, 0.9);
    EXPECT_LE (timedOut.seconds, 3.5) << "a 1 s time-out";

    // The same service is pointed at a port that refuses connections. An answer in less than the
    // time-out shows that the refusal itself was reported and not waited out.
    service->setEndpoint (loopback ("http://127.0.0.1:" + juce::String (closedLoopbackPort()) + "/dov/release.json"));
    const auto refused = checkAndWait (*service);
    ASSERT_TRUE (refused.arrived);
    EXPECT_FALSE (refused.reached);
    EXPECT_LT (refused.seconds, 1.0);

    std::printf ("[ measured ] silent server, 1 s time-out: %.2f s; nothing listening: %.3f s\n", timedOut.seconds, refused.seconds);
}

TEST_F (ServerFixture, OnlyHttpsLeavesTheMachineAndPlainHttpOnlyForLoopbackWhenAllowed)
{
    server.setReply (Server::release ("1.4.0", trustedPage));
    const auto port = juce::String (server.port());
    // In the second address everything before the "@" is a user name and password, so the host is
    // quorvane.example even though the text starts like a loopback address. A rule that only
    // looked at the beginning would let it through.
    const ReleaseInfoService::Endpoint refused[] = {
        { server.url(), 1000, false },                                              // the shipped rule: https only
        { "http://127.0.0.1:" + port + "@quorvane.example/dov/release.json", 1000, true },
        { "ftp://127.0.0.1:" + port + "/dov/release.json", 1000, true },
        { "file:///etc/passwd", 1000, true },
    };
    for (const auto& endpoint : refused)
    {
        service->setEndpoint (endpoint);
        // Refusal still comes through the callback, so a caller waiting for an answer always gets
        // one here.
        const auto outcome = checkAndWait (*service);
        ASSERT_TRUE (outcome.arrived) << endpoint.address;
        EXPECT_FALSE (outcome.reached) << endpoint.address;
    }
    // The addresses that name this server would show up here if a connection had been made.
    EXPECT_EQ (server.requestCount(), 0);

    const auto shipped = ReleaseInfoService::shippedEndpoint();
    EXPECT_TRUE (shipped.address.startsWith ("https://"));
    EXPECT_FALSE (shipped.allowLoopbackHttp);
    EXPECT_TRUE (shipped.timeoutMs >= 1000 && shipped.timeoutMs <= 10000);
}

TEST_F (ServerFixture, DestroyedWhileACheckRunsCancelsItAndNoCallbackArrives)
{
    Server::Reply silent;
    silent.neverAnswer = true;
    server.setReply (silent);
    service->setEndpoint (loopback (server.url(), ozm::release::timeoutMs));

    // Held by a shared pointer so that a late callback would set a living flag and be caught
    // below, not write to a variable that is gone.
    auto called = std::make_shared<bool> (false);
    service->checkForUpdatesNow ([called] (ozm::UpdateInfo, bool) { *called = true; });
    // Waits up to about two seconds for the request to reach the server, so the service is
    // destroyed in the middle of a transfer and not before it starts.
    for (int i = 0; i < 200 && server.requestCount() == 0; ++i)
        pump (10);
    ASSERT_EQ (server.requestCount(), 1);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    service.reset();
    const double destroySeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    EXPECT_LT (destroySeconds, 1.5) << "the transfer is cancelled, not waited out";
    // A callback already posted to the message loop would be delivered now, so the flag means
    // something only after this.
    pump (300);
    EXPECT_FALSE (*called);
    std::printf ("[ measured ] destroyed during a check: %.3f s\n", destroySeconds);
}

TEST_F (ServerFixture, StoredInformationSurvivesARestartAndDamageMeansNothingStored)
{
    server.setReply (Server::release ("1.4.0", trustedPage));
    ASSERT_TRUE (checkAndWait (*service).reached);
    // The first service is gone before the second opens the same file, as when the program is
    // closed and started again.
    service.reset();

    ReleaseInfoService restarted (loopback (server.url()), temp["release.xml"]);
    EXPECT_EQ (restarted.getUpdateInfo().latestVersion, "1.4.0");
    EXPECT_EQ (restarted.getUpdateInfo().updateUrl, trustedPage);
    EXPECT_TRUE (restarted.getUpdateInfo().available);

    struct Case { const char* what; juce::String text; const char* version; const char* page; };
    // Damage to the file or to the version leaves nothing stored, while a refused page costs only
    // the page. The correct attribute under another root doesn't count, and the entity isn't
    // expanded. In the message case "&#10;" becomes a line break once parsed, so the version is
    // judged by its decoded text.
    const Case cases[] = {
        { "garbage", "\x01\x02not xml at all", "", "" },
        { "cut short", "<?xml version=\"1.0\"?>\n<DOV_RELEASE latestVersion=\"1.4.0\" updateUrl=\"https://quor", "", "" },
        { "another file's root", "<DOV_UI latestVersion=\"1.4.0\"/>", "", "" },
        { "entity declarations", "<!DOCTYPE a [<!ENTITY e \"1.4.0\">]><DOV_RELEASE latestVersion=\"&e;\"/>", "", "" },
        { "an untrusted page", "<DOV_RELEASE latestVersion=\"1.4.0\" updateUrl=\"https://evil.example/\"/>", "1.4.0", "" },
        { "a version too long", "<DOV_RELEASE latestVersion=\"" + juce::String::repeatedString ("1", 65) + "\" updateUrl=\"\"/>", "", "" },
        { "a version with a message", "<DOV_RELEASE latestVersion=\"9.0.0&#10;&#10;LICENCE REVOKED!&#10;Call +1 555 0100\" updateUrl=\"\"/>", "", "" },
        { "four numbers", "<DOV_RELEASE latestVersion=\"1.4.0.2\" updateUrl=\"\"/>", "1.4.0.2", "" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (temp["damaged.xml"].replaceWithText (c.text));
        // A new service for each case, because the stored information is taken up without any
        // check being started.
        ReleaseInfoService reader (loopback (server.url()), temp["damaged.xml"]);
        EXPECT_EQ (reader.getUpdateInfo().latestVersion, juce::String (c.version)) << c.what;
        EXPECT_EQ (reader.getUpdateInfo().updateUrl, juce::String (c.page)) << c.what;
    }
}

TEST (ReleaseInfoProcessor, AnAnnouncementComesBackWhenTheProgramStartsAgain)
{
    Server server;
    server.setReply (Server::release ("1.4.0", trustedPage));
    // The processor uses the default store, not a temporary one, so it is deleted before and
    // after. A leftover announcement would make the first expectation fail.
    ReleaseInfoService::defaultStoreFile().deleteFile();
    {
        DovAudioProcessor processor;
        EXPECT_FALSE (processor.releaseInfo.getUpdateInfo().available);
        processor.releaseInfo.setEndpoint (loopback (server.url()));
        // The scope ends here, so the first processor is gone before the second one reads the
        // file.
        ASSERT_TRUE (checkAndWait (processor.releaseInfo).reached);
    }
    DovAudioProcessor restarted;
    const auto info = restarted.releaseInfo.getUpdateInfo();
    EXPECT_TRUE (info.available);
    EXPECT_EQ (info.latestVersion, "1.4.0");
    EXPECT_EQ (info.updateUrl, trustedPage);
    EXPECT_EQ (server.requestCount(), 1) << "nothing is checked unless asked";
    ReleaseInfoService::defaultStoreFile().deleteFile();
}

//==============================================================================
// A link starts xdg-open from one of PATH's absolute folders with the address as its only
// argument. Nothing in the working folder runs: neither a program planted under the link's own
// name (JUCE's launcher runs that) nor an xdg-open reached through a relative PATH entry.
TEST (LinkOpener, StartsXdgOpenWithTheAddressAloneAndNothingFromTheWorkingFolder)
{
    testutil::TempDir temp;
    const auto opened = temp["opened.txt"], planted = temp["planted-ran.txt"];
    // Writes a small script that records its arguments, one per line, so a single line in the
    // record means a single argument. The record is written under a ".part" name and then renamed,
    // which keeps a waiting reader from seeing half of it. mv is called by its full path because
    // PATH is altered below, and the "\n" line ends matter: a carriage return after "#!/bin/sh"
    // would name a shell that doesn't exist.
    const auto program = [] (const juce::File& f, const juce::File& record)
    {
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.getFullPathName() + ".part'\n"
                           "/bin/mv '" + record.getFullPathName() + ".part' '" + record.getFullPathName() + "'\n",
                           false, false, "\n");
        f.setExecutePermission (true);
    };
    program (temp["bin/xdg-open"], opened);
    const auto here = temp["here"];
    program (here.getChildFile ("https:/quorvane.example/downloads/DOV-User-Manual.pdf"), planted);
    program (here.getChildFile ("mailto:support@quorvane.example"), planted);
    program (here.getChildFile ("xdg-open"), planted);

    // PATH and the working folder belong to the whole process. They are saved before being changed
    // and put back by the destructor, so even an assertion that leaves the test early can't pass
    // them on to later tests. It also runs before the temporary folder goes, as it was declared
    // later.
    struct Restore
    {
        juce::String path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        juce::File folder = juce::File::getCurrentWorkingDirectory();
        ~Restore() { folder.setAsCurrentWorkingDirectory(); ::setenv ("PATH", path.toRawUTF8(), 1); }
    } restore;
    // Both "." and the empty entry between the colons mean the working folder, and both come
    // before the real one. An ordinary search of PATH would find the planted xdg-open first.
    ASSERT_EQ (::setenv ("PATH", (".::" + temp["bin"].getFullPathName()).toRawUTF8(), 1), 0);
    ASSERT_TRUE (here.setAsCurrentWorkingDirectory());

    // The program runs as a process of its own, so its record may appear after the call has
    // returned. After about five seconds without one the text comes back empty and the comparison
    // fails.
    const auto waitFor = [] (const juce::File& f)
    {
        for (int i = 0; i < 500 && ! f.existsAsFile(); ++i)
            juce::Thread::sleep (10);
        return f.loadFileAsString();
    };

    for (const juce::String& address : { juce::String (ozm::release::manualAddress), juce::String (ozm::release::website),
                                        "mailto:" + juce::String (ozm::release::supportEmail) })
    {
        // Removes the last record, or waitFor would return at once with the previous address.
        opened.deleteFile();
        EXPECT_TRUE (ozm::openInDefaultBrowser (address)) << address;
        EXPECT_EQ (waitFor (opened), address + "\n");
    }

    // Refused addresses start nothing, and nor does a PATH without an absolute folder to look in.
    opened.deleteFile();
    EXPECT_FALSE (ozm::openInDefaultBrowser ("http://quorvane.example/"));
    EXPECT_FALSE (ozm::openInDefaultBrowser ("https://quorvane.example/\"; touch x; \""));
    // Both entries now mean the working folder, where an xdg-open is waiting, so even an accepted
    // address must be turned down.
    ASSERT_EQ (::setenv ("PATH", ".:", 1), 0);
    EXPECT_FALSE (ozm::openInDefaultBrowser (ozm::release::manualAddress));
    // A program started by mistake needs a moment to leave its record, so its absence is checked
    // only after a pause. The planted record covers every call made in this test.
    juce::Thread::sleep (300);
    EXPECT_FALSE (opened.exists());
    EXPECT_FALSE (planted.exists()) << "a program in the working folder ran";
}

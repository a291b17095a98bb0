/*
 * Runs the kick library against real files: scanning and importing user kicks, keeping folder
 * names inside the library, and finding the presets folder and manual from where a binary lies.
 * Source files are written to a temporary folder, imported into the user kicks root, and the
 * returned files are compared as paths relative to that root. The fixture deletes the root before
 * and after each test, so each starts with no library at all and anything kept there is lost. The
 * last test checks that the processor gives the same answers as the library functions.
 */
#include "TestUtils.h"
#include "engine/PluginProcessor.h"
#include "library/KickLibrary.h"
#include "library/LibraryPaths.h"
#include "update/ReleaseConfig.h"
#include "update/ReleaseInfoService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Files outside the root give just their file name. An empty root has no children, so passing {}
// lists plain names.
juce::StringArray names (const juce::Array<juce::File>& files, const juce::File& root)
{
    juce::StringArray out;
    for (const auto& f : files)
        out.add (f.isAChildOf (root) ? f.getRelativePathFrom (root) : f.getFileName());
    return out;
}

struct LibraryFixture : ::testing::Test
{
    testutil::TempDir temp;
    juce::File root = ozm::paths::userKicksRoot();

    // Clearing up front as well covers a run that stopped before its TearDown.
    void SetUp() override { root.deleteRecursively(); }
    void TearDown() override { root.deleteRecursively(); }

    /** A small valid wav of the given length, so files can differ in size. */
    static juce::File kick (const juce::File& f, int frames = 500)
    {
        // Creating the parents lets a test name a nested path such as A/Deep/y.AIFF directly.
        f.getParentDirectory().createDirectory();
        // The content depends only on the frame count, so two kicks of 500 frames are byte for
        // byte equal, which the duplicate tests rely on. It is wav data whatever the extension
        // says.
        EXPECT_TRUE (testutil::writeWav (f, testutil::makeConstant (1, frames, 0.25f), 44100.0, 16));
        return f;
    }
};
} // namespace

namespace library = ozm::library;

TEST_F (LibraryFixture, SupportedExtensionsAreTheBasicFormats)
{
    const auto ext = library::supportedAudioExtensions();
    for (auto e : { ".wav", ".bwf", ".aiff", ".aif", ".flac", ".ogg" })
        EXPECT_TRUE (ext.contains (e)) << e;
    // Entries are lower case with their dot, while files on disk may be written otherwise: y.AIFF
    // is still listed in the next test.
    for (const auto& e : ext)
        EXPECT_TRUE (e.startsWith (".") && e == e.toLowerCase());
}

TEST_F (LibraryFixture, UserKicksAndFoldersAreListedNaturally)
{
    for (auto name : { "Kick 10.wav", "kick 2.wav", "Kick 1.wav", "B.wav", "A/x.wav", "A/Deep/y.AIFF",
                       "DOV Sort History/old.wav", "DOV Sort History/x/old2.wav", ".hidden/h.wav", "A/.cache/c.wav" })
        kick (root.getChildFile (name));
    root.getChildFile ("notes.txt").replaceWithText ("x");
    // The extension has to match as a whole; ".wave" merely begins with a supported one.
    root.getChildFile ("kick.wave").replaceWithText ("x");
    root.getChildFile ("Empty").createDirectory();

    // The arrays are compared in order. Numbers count by value and case is ignored, so "kick 2"
    // stands between "Kick 1" and "Kick 10". Kicks in dotted folders are listed, but nothing under
    // "DOV Sort History" is.
    EXPECT_EQ (names (library::scanUserKicks(), root),
               juce::StringArray ({ ".hidden/h.wav", "A/.cache/c.wav", "A/Deep/y.AIFF", "A/x.wav", "B.wav",
                                    "Kick 1.wav", "kick 2.wav", "Kick 10.wav" }));
    // Folders are treated differently from kicks: .hidden and A/.cache don't appear, although
    // their kicks do. A folder without kicks does.
    EXPECT_EQ (library::scanUserFolders(), juce::StringArray ({ "A", "A/Deep", "Empty" }));

    EXPECT_TRUE (library::isUserKick (root.getChildFile ("A/x.wav")));
    EXPECT_FALSE (library::isUserKick (temp["x.wav"]));
    EXPECT_EQ (library::userKickFolderOf (root.getChildFile ("A/Deep/y.AIFF")), "A/Deep");
    // An empty result means the top level, the root itself or a file outside the library alike, so
    // it can't tell whether a file belongs to the library; isUserKick does that.
    EXPECT_EQ (library::userKickFolderOf (root.getChildFile ("B.wav")), "");
    EXPECT_EQ (library::userKickFolderOf (root), "");
    EXPECT_EQ (library::userKickFolderOf (temp["A/x.wav"]), "");
}

TEST_F (LibraryFixture, FolderNamesNeverLeadOutsideTheLibrary)
{
    // Far longer than the 255 characters that common file systems allow for one name.
    const juce::String longName = juce::String::repeatedString ("x", 5000);
    // Each name is paired with the folder it should lead to, relative to the root, where "" is the
    // root itself. What counts is where the path ends: "A/../B" stays inside and becomes B, while
    // "A/../../x" climbs out and falls back to the root.
    const std::pair<juce::String, juce::String> cases[] = {
        { "", "" }, { "Techno", "Techno" }, { "Techno/Hard", "Techno/Hard" }, { "Techno\\Hard", "Techno/Hard" },
        { "../x", "" }, { "../../Desktop", "" }, { "A/../../x", "" }, { "A/..", "" }, { ".", "" },
        { "/etc", "" }, { "~/x", "" }, { "A/../B", "B" },
    };

    for (auto& [name, expected] : cases)
    {
        const auto f = library::userKickFolderFile (name);
        EXPECT_TRUE (f == root || f.isAChildOf (root)) << name;
        // The name with a backslash is only checked for staying inside the root; its exact
        // relative path is not compared.
        if (! name.containsChar ('\\'))
        {
            EXPECT_EQ (f == root ? juce::String() : f.getRelativePathFrom (root), expected) << name;
        }
    }

    // Importing into hostile names creates nothing outside the root.
    const auto source = kick (temp["in/Kick.wav"]);
    const auto outside = root.getParentDirectory();
    // Counted while the root does not exist yet, as SetUp removed it, which is why one more entry
    // is allowed at the end.
    const auto before = outside.findChildFiles (juce::File::findFilesAndDirectories, false).size();
    for (auto name : { juce::String ("../escaped"), juce::String ("/tmp/dov-escape"), juce::String ("A/../../b"), longName })
    {
        auto result = library::importUserKicks ({ source }, name);
        // An import may also add nothing, and then there is nothing to check here.
        for (const auto& f : result)
            EXPECT_TRUE (f.isAChildOf (root)) << f.getFullPathName();
        // Without any source file, the name alone must not create a folder outside either.
        library::importUserKicks ({}, name);
    }
    EXPECT_FALSE (juce::File ("/tmp/dov-escape").exists());
    // only "User Kicks" (and whatever else the machine folder already held) sits next to the root
    EXPECT_LE (outside.findChildFiles (juce::File::findFilesAndDirectories, false).size(), before + 1);
}

TEST_F (LibraryFixture, ImportSkipsDuplicatesAndNumbersClashes)
{
    const auto a = kick (temp["one/Kick.wav"], 500);
    // Writes 500 frames like the first kick but at another level, giving a file of the same size
    // with different bytes. A check by size alone would take it for a duplicate.
    const auto level = [this] (const char* name, float value)
    {
        const auto f = temp[name];
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE (testutil::writeWav (f, testutil::makeConstant (1, 500, value), 44100.0, 16));
        return f;
    };

    // In order: what each import adds ("" for nothing).
    const std::pair<juce::File, const char*> imports[] = {
        { a, "Kick.wav" },
        { kick (temp["two/Kick.wav"], 500), "" },               // same name and bytes: already there
        { kick (temp["three/Kick.wav"], 900), "Kick2.wav" },    // another size
        { level ("four/Kick.wav", 0.5f), "Kick3.wav" },         // the same size, other bytes
        { level ("five/Kick.wav", 0.5f), "" },                  // as the one before: already there
        { kick (temp["one/Kick 1.wav"], 500), "Kick 1.wav" },
        { kick (temp["two/Kick 1.wav"], 700), "Kick 1_2.wav" },
    };
    // The order matters, as each import meets what the earlier ones left. "five" equals Kick3.wav,
    // so the numbered files must be compared too, not just Kick.wav. "Kick 1.wav" has the bytes of
    // Kick.wav and is still added, since its name differs. A name ending in a digit gets an
    // underscore: "Kick 1" becomes "Kick 1_2", not "Kick 12".
    for (const auto& [source, added] : imports)
        EXPECT_EQ (names (library::importUserKicks ({ source }, ""), root).joinIntoString (","), juce::String (added))
            << source.getFullPathName();

    EXPECT_TRUE (root.getChildFile ("Kick.wav").loadFileAsString() == a.loadFileAsString()) << "nothing is ever overwritten";
}

TEST_F (LibraryFixture, ImportsIntoOneNameAtOnceKeepEveryKick)
{
    // Instances importing kicks of one name into the same folder at the same moment: each kick
    // arrives in a file of its own, none over another.
    constexpr int importers = 4, rounds = 10;
    for (int round = 0; round < rounds; ++round)
    {
        std::vector<juce::File> sources;
        // The lengths run from 20000 to 20300 frames, so the file size alone tells later which
        // source a copy came from.
        for (int i = 0; i < importers; ++i)
            sources.push_back (kick (temp["r" + juce::String (round) + "/" + juce::String (i) + "/Kick.wav"], 20000 + 100 * i));

        // Every other round the folder is there already: then only the names are raced for.
        if (round % 2 == 0)
            root.getChildFile ("Round " + juce::String (round)).createDirectory();

        // A starting gate: each thread counts itself in and waits until all four are running, so
        // that the imports overlap instead of following one another.
        std::atomic<int> ready { 0 };
        // Sized before the threads start. Each thread writes only its own slot, so no lock is
        // needed, and the slots are read after the joins.
        std::vector<juce::Array<juce::File>> added ((size_t) importers);
        std::vector<std::thread> threads;
        // The index is captured by value because the loop changes it while threads run. The rest
        // is captured by reference and outlives them, as they are joined in the same round.
        for (int i = 0; i < importers; ++i)
            threads.emplace_back ([&, i]
            {
                ++ready;
                while (ready < importers)
                    std::this_thread::yield();
                added[(size_t) i] = library::importUserKicks ({ sources[(size_t) i] }, "Round " + juce::String (round));
            });
        for (auto& t : threads)
            t.join();

        const auto folder = root.getChildFile ("Round " + juce::String (round));
        // An exact count: fewer files would mean one import replaced another, more would mean
        // something was left behind.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), importers) << "round " << round;
        for (int i = 0; i < importers; ++i)
        {
            // Stops the test here if an import added nothing, since the next check reads element
            // 0.
            ASSERT_EQ (added[(size_t) i].size(), 1) << "round " << round;
            EXPECT_EQ (added[(size_t) i][0].getSize(), sources[(size_t) i].getSize())
                << "round " << round << ": " << added[(size_t) i][0].getFileName() << " holds another kick";
        }
    }
}

TEST_F (LibraryFixture, ImportSkipsWhatIsNotAKick)
{
    // The extension fits but the content can't be read as audio.
    const auto text = temp["fake.wav"];
    text.replaceWithText ("not audio");
    const auto empty = temp["empty.wav"];
    // A wav with a header but no frames, so there is nothing to play.
    testutil::writeWav (empty, juce::AudioBuffer<float> (1, 0), 44100.0);
    // A valid kick that is refused only for its place, under "DOV Drag" in the system's temporary
    // folder.
    const auto dragged = kick (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("DOV Drag/some-instance/Dragged.wav"));
    const auto txt = temp["readme.txt"];
    txt.replaceWithText ("x");

    EXPECT_TRUE (library::importUserKicks ({ text, empty, dragged, txt, temp["missing.wav"] }, "").isEmpty());
    // This file lies outside the fixture's own folder, so the test removes it. Two parents up from
    // the file is "DOV Drag", which goes as a whole.
    dragged.getParentDirectory().getParentDirectory().deleteRecursively();
}

TEST_F (LibraryFixture, DroppedFoldersKeepTheirStructure)
{
    const auto pack = temp["Pack"];
    kick (pack.getChildFile ("a.wav"));
    kick (pack.getChildFile ("Sub/b.wav"));

    auto intoRoot = names (library::importUserKicks ({ pack }, ""), root);
    // Sorting makes the check independent of the order of import. It is case-sensitive, so
    // "Pack/Sub" comes before "Pack/a".
    intoRoot.sort (false);
    EXPECT_EQ (intoRoot.joinIntoString (","), "Pack/Sub/b.wav,Pack/a.wav");

    // The same pack imports again in full, because the copies at the top level don't count as
    // duplicates in another folder.
    auto intoTechno = names (library::importUserKicks ({ pack }, "Techno"), root);
    intoTechno.sort (false);
    EXPECT_EQ (intoTechno.joinIntoString (","), "Techno/Pack/Sub/b.wav,Techno/Pack/a.wav");

    // The library itself, a folder holding it, or one of its folders imports nothing.
    EXPECT_TRUE (library::importUserKicks ({ root, root.getParentDirectory(), root.getChildFile ("Techno") }, "X").isEmpty());
}

TEST_F (LibraryFixture, PresetsFolderIsFoundNextToTheBundleOrApp)
{
    // A plug-in binary inside its bundle: the folder beside the bundle.
    const auto vst3 = temp["Plug-Ins/VST3/DOV.vst3"];
    const auto so = vst3.getChildFile ("Contents/x86_64-linux/DOV.so");
    // Creating the file also creates the folders above it, so the bundle exists from here on.
    ASSERT_TRUE (so.create());
    ASSERT_TRUE (temp["Plug-Ins/VST3/DOV Presets"].createDirectory());
    EXPECT_EQ (library::findPresetsFolder (so), temp["Plug-Ins/VST3/DOV Presets"]);
    // Starting from the bundle gives the same answer as starting from the binary deep inside it.
    EXPECT_EQ (library::findPresetsFolder (vst3), temp["Plug-Ins/VST3/DOV Presets"]);

    // An LV2 bundle: the folder inside it, where LV2 hosts don't look for bundles.
    const auto lv2 = temp["lv2/DOV.lv2"];
    ASSERT_TRUE (lv2.getChildFile ("libDOV.so").create());
    ASSERT_TRUE (temp["lv2/DOV Presets"].createDirectory()); // beside it: not ours
    // The folder inside the bundle was never created, so the result says where presets belong, not
    // that they are there.
    EXPECT_EQ (library::findPresetsFolder (lv2.getChildFile ("libDOV.so")), lv2.getChildFile ("DOV Presets"));

    // A standalone app: the folder beside it, which may not exist (then nothing is installed).
    const auto app = temp["Apps/DOV"];
    ASSERT_TRUE (app.create());
    EXPECT_EQ (library::findPresetsFolder (app), temp["Apps/DOV Presets"]);
    // Scanning a folder that doesn't exist gives an empty list rather than a failure.
    EXPECT_TRUE (library::scanInstalledKicks (temp["Apps/DOV Presets"]).isEmpty());

    // A bundle found further up than the binary's own folder, and a missing start file.
    EXPECT_EQ (library::findPresetsFolder (temp["nowhere/DOV"]), temp["nowhere/DOV Presets"]);
}

TEST_F (LibraryFixture, InstalledManualBelongsToTheSameInstall)
{
    // Each format's binary as an install lays it out, under a prefix with a space and a quote.
    const auto prefix = temp["pre fix'$"];
    // The binaries lie at different depths below lib, yet all three have to lead back to the same
    // prefix.
    const juce::File binaries[] { prefix.getChildFile ("lib/dov/DOV"),
                                  prefix.getChildFile ("lib/vst3/DOV.vst3/Contents/x86_64-linux/DOV.so"),
                                  prefix.getChildFile ("lib/lv2/DOV.lv2/libDOV.so") };
    for (const auto& b : binaries)
        ASSERT_TRUE (b.create());

    for (const auto& b : binaries)
    {
        EXPECT_EQ (library::findInstalledManual (b), juce::File()) << "no manual installed yet";
        // An empty file, which is what the search returns here, makes the link fall back to the
        // release address.
        EXPECT_EQ (ozm::manualLinkAddress ({}), juce::String (ozm::release::manualAddress));
    }

    const auto manual = prefix.getChildFile ("share/doc/dov/DOV-User-Manual.pdf");
    ASSERT_TRUE (manual.create());
    for (const auto& b : binaries)
    {
        EXPECT_EQ (library::findInstalledManual (b), manual) << b.getFullPathName();
        const auto address = ozm::manualLinkAddress (library::findInstalledManual (b));
        EXPECT_TRUE (address.startsWith ("file:///")) << address;
        // The space, quote and dollar sign must arrive escaped as %20, %27 and %24; the check
        // below turns the address back into the same file.
        EXPECT_TRUE (address.endsWith ("/pre%20fix%27%24/share/doc/dov/DOV-User-Manual.pdf")) << address;
        EXPECT_TRUE (ozm::isSafeToOpen (address)) << address;
        EXPECT_EQ (juce::URL (address).getLocalFile(), manual);
    }

    // A build tree or a per-user plug-in folder is no install with a manual.
    for (const auto& elsewhere : { temp["build/DOV_artefacts/Release/Standalone/DOV"], prefix.getChildFile ("vst3/DOV.vst3/DOV.so"),
                                   prefix.getChildFile ("lib/other/DOV") })
    {
        // The manual is still installed under the prefix at this point. The last two paths lie
        // under it too and are refused because their folders don't match an install's layout.
        ASSERT_TRUE (elsewhere.create());
        EXPECT_EQ (library::findInstalledManual (elsewhere), juce::File()) << elsewhere.getFullPathName();
    }

    // Only a PDF is opened as a local file: the opener would run a program or a desktop entry.
    EXPECT_FALSE (ozm::isSafeToOpen ("file:///usr/bin/xterm"));
    EXPECT_FALSE (ozm::isSafeToOpen ("file:///usr/share/applications/x.desktop"));
    // The .pdf ending is not enough: this address names a host, so it is not a plain local path.
    EXPECT_FALSE (ozm::isSafeToOpen ("file://host/x.pdf"));
}

TEST_F (LibraryFixture, InstalledKicksAreListedNaturallyAndFlat)
{
    const auto presets = temp["DOV Presets"];
    for (auto name : { "Kick 10.wav", "kick 2.wav", "Kick 1.wav", "KICK.WAV" })
        kick (presets.getChildFile (name));
    presets.getChildFile ("kick.wave").replaceWithText ("x");
    // Presets are read from one level only, so this valid kick must not show up, unlike in a scan
    // of the user's kicks.
    kick (presets.getChildFile ("Sub/nested.wav"));

    EXPECT_EQ (names (library::scanInstalledKicks (presets), {}).joinIntoString (","),
               "Kick 1.wav,kick 2.wav,Kick 10.wav,KICK.WAV");
}

TEST_F (LibraryFixture, TheProcessorOffersTheLibraryUnchanged)
{
    kick (root.getChildFile ("A/x.wav"));
    kick (root.getChildFile ("b.wav"));
    DovAudioProcessor proc;

    EXPECT_EQ (DovAudioProcessor::supportedAudioExtensions(), library::supportedAudioExtensions());
    EXPECT_EQ (proc.getPresetsFolder(), library::presetsFolder());
    // Both sides scan whatever presets the machine has, so the test holds with or without an
    // installed set.
    EXPECT_EQ (proc.scanPresets(), library::scanInstalledKicks (library::presetsFolder()));
    EXPECT_EQ (proc.scanUserKicks(), library::scanUserKicks());
    EXPECT_EQ (proc.scanUserFolders(), juce::StringArray ({ "A" }));
    EXPECT_TRUE (DovAudioProcessor::isUserKick (root.getChildFile ("A/x.wav")));
    EXPECT_EQ (DovAudioProcessor::userKickFolderOf (root.getChildFile ("A/x.wav")), "A");
    EXPECT_EQ (DovAudioProcessor::userKickFolderFile ("A"), root.getChildFile ("A"));
    // The new kick joins x.wav in the existing folder, and the returned file is the copy in the
    // library, not the source.
    EXPECT_EQ (names (proc.importUserKicks ({ kick (temp["c.wav"]) }, "A"), root), juce::StringArray ({ "A/c.wav" }));
}

#include <gtest/gtest.h>

#include "RunTool.h"
#include "TestUtils.h"
#include "analysis/AnalysisStore.h"
#include "analysis/DuplicateFinder.h"
#include "analysis/KickAnalysis.h"
#include "analysis/KickScan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace
{
using Run = testutil::ToolRun;

Run runTool (const juce::StringArray& args)
{
    return testutil::runProgram (DOV_KICKS_TOOL, args);
}

nlohmann::json parseJson (const juce::String& text)
{
    return nlohmann::json::parse (text.toStdString(), nullptr, false);
}

std::set<std::string> keysOf (const nlohmann::json& object)
{
    std::set<std::string> keys;
    for (const auto& [k, v] : object.items())
        keys.insert (k);
    return keys;
}

/** Every line of the text is an error naming a path (what stderr may carry). */
bool onlyErrorLines (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text.trimEnd());
    for (const auto& l : lines)
        if (! l.startsWith ("dov-kicks: "))
            return false;
    return true;
}

struct DovKicksTest : ::testing::Test
{
    testutil::TempDir tmp;
    juce::File kicks = tmp["kicks"];

    juce::File kick (const juce::String& name, double seconds, double endHz, int channels = 1, double startHz = 150.0)
    {
        const auto f = kicks.getChildFile (name);
        EXPECT_TRUE (testutil::writeWav (f, testutil::makeKick (44100.0, seconds, startHz, endHz, channels), 44100.0));
        return f;
    }
};

TEST_F (DovKicksTest, BadArgumentsExitOneWithAUsageLine)
{
    const auto k = kick ("k.wav", 0.4, 50.0).getFullPathName();
    const std::vector<juce::StringArray> cases {
        {},
        { "frobnicate", k },
        { "analyse" },
        { "--json" },
        { "analyse", "--bogus", k },
        { "similar", k },
        { "similar", "-n", "0", k, k },
        { "similar", "-n", "three", k, k },
        { "similar", "-n", "-2", k, k },
        { "similar", k, k, "-n" },
        { "duplicates", "-n", "3", k },
    };

    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" ").toStdString());
        const auto run = runTool (args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.out.isEmpty());
        EXPECT_TRUE (run.err.startsWith ("usage: dov-kicks ")) << run.err;
    }
}

TEST_F (DovKicksTest, AnalyseListsEveryKickWithAnErrorForWhatCannotBeRead)
{
    const auto mono = kick ("a mono.wav", 0.5, 50.0);
    const auto stereo = kick ("sub/b stereo.wav", 0.8, 44.0, 2);
    kick (".hidden/c.wav", 0.5, 50.0);
    kick ("._d.wav", 0.5, 50.0);
    ASSERT_TRUE (kicks.getChildFile ("notes.txt").replaceWithText ("not a kick"));
    const auto broken = kicks.getChildFile ("broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("RIFF but not really a wav file"));
    const auto missing = tmp["nowhere"].getFullPathName();

    const auto run = runTool ({ "analyse", "--json", "--no-cache", kicks.getFullPathName(), missing });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (onlyErrorLines (run.err)) << run.err;
    EXPECT_TRUE (run.err.contains (broken.getFullPathName()));
    EXPECT_TRUE (run.err.contains (missing));

    // One object per kick, in path order, hidden files and other extensions left out.
    const auto json = parseJson (run.out);
    ASSERT_TRUE (json.is_array()) << run.out;
    ASSERT_EQ (json.size(), 3u);
    EXPECT_EQ (json[0]["path"], mono.getFullPathName().toStdString());
    EXPECT_EQ (json[1]["path"], broken.getFullPathName().toStdString());
    EXPECT_EQ (json[2]["path"], stereo.getFullPathName().toStdString());

    const std::set<std::string> figures { "path", "key", "cents", "pitch_hz", "loudness_lufs", "true_peak_dbtp",
                                          "length_s", "sample_rate", "channels" };
    EXPECT_EQ (keysOf (json[1]), (std::set<std::string> { "path", "error" }));
    EXPECT_TRUE (json[1]["error"].is_string() && ! json[1]["error"].get<std::string>().empty());

    for (const auto& [file, index, channels] : { std::tuple { mono, 0, 1 }, std::tuple { stereo, 2, 2 } })
    {
        SCOPED_TRACE (file.getFileName());
        const auto& o = json[(size_t) index];
        EXPECT_EQ (keysOf (o), figures);
        EXPECT_EQ (o["sample_rate"], 44100.0);
        EXPECT_EQ (o["channels"], channels);
        EXPECT_GT (o["length_s"].get<double>(), 0.0);

        // The figures the app's own analysis gives, the key spelled as the app spells it.
        const auto a = ozm::analysis::analyseFile (file);
        ASSERT_TRUE (a.readable);
        if (a.key.valid)
        {
            EXPECT_EQ (o["key"], a.key.noteName().toStdString());
            EXPECT_NEAR (o["pitch_hz"].get<double>(), a.key.hz, 0.01);
            EXPECT_NEAR (o["cents"].get<double>(), a.key.cents, 0.1);
        }
        else
        {
            EXPECT_TRUE (o["key"].is_null() && o["cents"].is_null() && o["pitch_hz"].is_null());
        }
        EXPECT_NEAR (o["loudness_lufs"].get<double>(), a.loudnessLufs, 0.01);
        EXPECT_NEAR (o["true_peak_dbtp"].get<double>(), a.truePeakDbtp, 0.01);
    }

    // The table: a header and a line per kick, the paths in one column.
    const auto text = runTool ({ "analyse", "--no-cache", kicks.getFullPathName() });
    EXPECT_EQ (text.exitCode, 2);
    juce::StringArray lines;
    lines.addLines (text.out.trimEnd());
    ASSERT_EQ (lines.size(), 4) << text.out;
    EXPECT_TRUE (lines[0].startsWith ("KEY"));
    const int pathColumn = lines[0].indexOf ("PATH");
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_EQ (lines[i].indexOf (kicks.getFullPathName()), pathColumn) << lines[i];
}

TEST_F (DovKicksTest, TheToolAndTheAppShareOneDatabaseUnlessToldNotTo)
{
    const auto a = kick ("a.wav", 0.5, 50.0);
    const auto b = kick ("b.wav", 0.6, 55.0);
    const auto database = ozm::AnalysisStore::defaultFile();

    // What the app (or another run) stored for a file as it is now is used as it stands.
    ozm::StoredAnalysis planted;
    planted.stamp = *ozm::FileStamp::of (a);
    planted.version = ozm::analysis::analysisVersion;
    planted.hasPrints = true;
    planted.analysis.readable = true;
    planted.analysis.loudnessLufs = -42.5f;
    planted.analysis.sampleRate = 12345.0;
    planted.analysis.channels = 1;
    {
        ozm::AnalysisStore app (database);
        ASSERT_TRUE (app.write ({ { a.getFullPathName(), planted } }));
    }

    const auto cached = runTool ({ "analyse", "--json", kicks.getFullPathName() });
    EXPECT_EQ (cached.exitCode, 0);
    EXPECT_TRUE (cached.err.isEmpty()) << cached.err;
    const auto json = parseJson (cached.out);
    ASSERT_EQ (json.size(), 2u);
    EXPECT_EQ (json[0]["loudness_lufs"], -42.5);
    EXPECT_EQ (json[0]["sample_rate"], 12345.0);

    // And what the tool measured is there for the app.
    {
        ozm::AnalysisStore app (database);
        ozm::StoredAnalysis row;
        ASSERT_TRUE (app.read (b.getFullPathName(), row));
        EXPECT_TRUE (row.isCurrentFor (*ozm::FileStamp::of (b), ozm::analysis::analysisVersion));
        EXPECT_NEAR (row.analysis.loudnessLufs, json[1]["loudness_lufs"].get<double>(), 0.01);
    }

    // --no-cache measures everything now and leaves the database as it was.
    const auto fresh = runTool ({ "--no-cache", "analyse", "--json", a.getFullPathName() });
    EXPECT_EQ (fresh.exitCode, 0);
    const auto freshJson = parseJson (fresh.out);
    ASSERT_EQ (freshJson.size(), 1u);
    EXPECT_NE (freshJson[0]["loudness_lufs"], -42.5);
    EXPECT_EQ (freshJson[0]["sample_rate"], 44100.0);

    ozm::AnalysisStore app (database);
    ozm::StoredAnalysis row;
    ASSERT_TRUE (app.read (a.getFullPathName(), row));
    EXPECT_EQ (row.analysis.loudnessLufs, -42.5f);
}

TEST_F (DovKicksTest, SimilarAndDuplicatesAnswerWithPathsInTheirShapes)
{
    const auto deep = kick ("deep.wav", 0.9, 42.0);
    ASSERT_TRUE (deep.copyFileTo (kicks.getChildFile ("deep copy.wav")));
    const auto copy = kicks.getChildFile ("deep copy.wav");
    kick ("short.wav", 0.25, 70.0, 1, 300.0);
    kick ("mid.wav", 0.5, 55.0, 2);

    // KICK left out, nearest first, as many as asked.
    const auto similar = runTool ({ "similar", "--json", "-n", "2", deep.getFullPathName(), kicks.getFullPathName() });
    EXPECT_EQ (similar.exitCode, 0);
    EXPECT_TRUE (similar.err.isEmpty()) << similar.err;
    const auto json = parseJson (similar.out);
    ASSERT_TRUE (json.is_array()) << similar.out;
    ASSERT_EQ (json.size(), 2u);
    for (const auto& o : json)
    {
        EXPECT_EQ (keysOf (o), (std::set<std::string> { "path", "distance" }));
        EXPECT_NE (o["path"], deep.getFullPathName().toStdString());
    }
    EXPECT_EQ (json[0]["path"], copy.getFullPathName().toStdString());
    EXPECT_LE (json[0]["distance"].get<double>(), json[1]["distance"].get<double>());

    const auto all = parseJson (runTool ({ "similar", "--json", deep.getFullPathName(), kicks.getFullPathName() }).out);
    EXPECT_EQ (all.size(), 3u) << "ten asked for, three there besides the kick";

    const auto duplicates = runTool ({ "duplicates", "--json", kicks.getFullPathName() });
    EXPECT_EQ (duplicates.exitCode, 0);
    EXPECT_TRUE (duplicates.err.isEmpty()) << duplicates.err;
    const auto groups = parseJson (duplicates.out);
    ASSERT_TRUE (groups.is_array()) << duplicates.out;
    ASSERT_EQ (groups.size(), 1u);
    EXPECT_EQ (groups[0], (nlohmann::json { copy.getFullPathName().toStdString(), deep.getFullPathName().toStdString() }));

    // The tables: one line per answer under a header; a group per paragraph.
    const auto similarText = runTool ({ "similar", "-n", "2", deep.getFullPathName(), kicks.getFullPathName() });
    juce::StringArray lines;
    lines.addLines (similarText.out.trimEnd());
    EXPECT_EQ (lines.size(), 3) << similarText.out;
    EXPECT_EQ (runTool ({ "duplicates", kicks.getFullPathName() }).out,
               copy.getFullPathName() + "\n" + deep.getFullPathName() + "\n");
}

// The browser's like-list ranks from the store what the tool ranks: the same files in the same
// order, ties included, whatever order the files come in.
TEST_F (DovKicksTest, TheBrowsersRankingFromTheStoreIsTheToolsOrder)
{
    const auto deep = kick ("deep.wav", 0.9, 42.0);
    const auto mid = kick ("mid.wav", 0.5, 55.0, 2);
    kick ("short.wav", 0.25, 70.0, 1, 300.0);
    kick ("Sub/low.wav", 0.7, 45.0);
    ASSERT_TRUE (mid.copyFileTo (kicks.getChildFile ("mid copy B.wav")));
    ASSERT_TRUE (mid.copyFileTo (kicks.getChildFile ("mid copy A.wav"))); // the same print: a tie
    kicks.getChildFile ("broken.wav").replaceWithText ("RIFF, and then nothing");

    const auto tool = runTool ({ "similar", "--json", "-n", "100", deep.getFullPathName(), kicks.getFullPathName() });
    const auto json = parseJson (tool.out);
    ASSERT_TRUE (json.is_array()) << tool.out;
    std::vector<std::string> expected;
    for (const auto& o : json)
        expected.push_back (o["path"].get<std::string>());
    ASSERT_EQ (expected.size(), 5u) << "the kick and the broken file left out";

    juce::StringArray missing;
    auto files = ozm::scan::collectKickFiles ({ kicks.getFullPathName() }, missing);
    std::reverse (files.begin(), files.end());
    const auto rankedPaths = [] (const std::vector<juce::File>& ranked)
    {
        std::vector<std::string> out;
        for (const auto& f : ranked)
            out.push_back (f.getFullPathName().toStdString());
        return out;
    };

    ozm::AnalysisStore store (ozm::AnalysisStore::defaultFile());
    juce::StringArray asked;
    const auto lookup = [&asked] (const juce::File& f, ozm::analysis::KickAnalysis&)
    {
        asked.add (f.getFileName());
        return false;
    };
    EXPECT_EQ (rankedPaths (ozm::scan::rankBySound (deep, files, &store, lookup)), expected);
    EXPECT_TRUE (asked.isEmpty()) << "everything came from the store: " << asked.joinIntoString (", ");

    // A kick changed since it was stored is asked for, not ranked by its old print.
    kick ("short.wav", 0.3, 80.0, 1, 200.0);
    auto withoutShort = expected;
    withoutShort.erase (std::find (withoutShort.begin(), withoutShort.end(), kicks.getChildFile ("short.wav").getFullPathName().toStdString()));
    EXPECT_EQ (rankedPaths (ozm::scan::rankBySound (deep, files, &store, lookup)), withoutShort);
    EXPECT_EQ (asked, juce::StringArray ({ "short.wav" }));

    // Without a store everything is asked for; a kick nobody knows ranks nothing.
    asked.clear();
    EXPECT_TRUE (ozm::scan::rankBySound (deep, files, nullptr, lookup).empty());
    EXPECT_EQ (asked, juce::StringArray ({ "deep.wav" }));
}

// The browser's copies are the tool's duplicates, found from the store alone: a new window over
// a library another instance or the tool analysed marks them without analysing anything.
TEST_F (DovKicksTest, TheBrowsersCopiesAreTheToolsDuplicates)
{
    const auto deep = kick ("deep.wav", 0.9, 42.0);
    ASSERT_TRUE (kicks.getChildFile ("Sub").createDirectory());
    ASSERT_TRUE (deep.copyFileTo (kicks.getChildFile ("Sub/deep again.wav")));
    const auto mid = kick ("mid.wav", 0.5, 55.0, 2);
    ASSERT_TRUE (mid.copyFileTo (kicks.getChildFile ("mid 2.wav")));
    ASSERT_TRUE (mid.copyFileTo (kicks.getChildFile ("mid 3.wav")));
    kick ("short.wav", 0.25, 70.0, 1, 300.0);

    const auto tool = parseJson (runTool ({ "duplicates", "--json", kicks.getFullPathName() }).out);
    ASSERT_TRUE (tool.is_array());
    ASSERT_EQ (tool.size(), 2u);

    juce::StringArray missing;
    const auto files = ozm::scan::collectKickFiles ({ kicks.getFullPathName() }, missing);
    ozm::DuplicateFinder finder (ozm::AnalysisStore::defaultFile());
    std::optional<ozm::DuplicateFinder::Groups> found;
    finder.onFound = [&found] (const ozm::DuplicateFinder::Groups& groups) { found = groups; };
    finder.find (files);
    EXPECT_TRUE (finder.isSearching());
    for (int i = 0; i < 500 && finder.isSearching(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (found.has_value());

    nlohmann::json mine = nlohmann::json::array();
    for (const auto& group : *found)
    {
        auto paths = nlohmann::json::array();
        for (const auto& f : group)
            paths.push_back (f.getFullPathName().toStdString());
        mine.push_back (paths);
    }
    EXPECT_EQ (mine, tool);

    // What the store lacks (a kick not analysed yet) counts when the caller knows its print.
    const auto fresh = kicks.getChildFile ("new mid.wav");
    ASSERT_TRUE (mid.copyFileTo (fresh)); // the same recording, written after the tool ran
    auto withFresh = files;
    withFresh.push_back (fresh);
    found.reset();
    finder.find (withFresh);
    for (int i = 0; i < 500 && finder.isSearching(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (found->size(), 2u);
    EXPECT_EQ ((*found)[1].size(), 3u) << "not in the store, not known: left out";

    std::vector<std::optional<ozm::analysis::ContentPrint>> known (withFresh.size());
    known.back() = ozm::analysis::analyseFile (fresh).contentPrint;
    found.reset();
    finder.find (withFresh, known);
    for (int i = 0; i < 500 && finder.isSearching(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (found.has_value());
    ASSERT_EQ (found->size(), 2u);
    EXPECT_EQ ((*found)[1].size(), 4u);
}
} // namespace

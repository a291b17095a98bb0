// dov-kicks: DOV's kick analysis from the command line, over the same database as the app.
//
//   dov-kicks analyse [--json] [--no-cache] PATH...
//   dov-kicks similar [--json] [--no-cache] [-n N] KICK PATH...
//   dov-kicks duplicates [--json] [--no-cache] PATH...
//
// Exit status: 0 done, 1 bad arguments (with a usage line), 2 done but some file could not be read.

#include "analysis/AnalysisStore.h"
#include "analysis/Copies.h"
#include "analysis/KickAnalysis.h"
#include "analysis/KickScan.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace
{
// Keys in the order written: path first, as people read it.
using Json = nlohmann::ordered_json;
using ozm::scan::Kick;

constexpr int defaultNeighbours = 10;
constexpr int progressIntervalMs = 100;

const char* const usage =
    "usage: dov-kicks analyse [--json] [--no-cache] PATH...\n"
    "       dov-kicks similar [--json] [--no-cache] [-n N] KICK PATH...\n"
    "       dov-kicks duplicates [--json] [--no-cache] PATH...\n";

enum class Command { analyse, similar, duplicates };

struct Arguments
{
    Command command = Command::analyse;
    bool json = false;
    bool noCache = false;
    int neighbours = defaultNeighbours;
    juce::StringArray paths; // for similar, the kick first
};

/** The arguments, or nothing when they make no command. */
std::optional<Arguments> parse (int argc, char** argv)
{
    Arguments args;
    bool haveCommand = false, haveN = false, optionsDone = false;

    for (int i = 1; i < argc; ++i)
    {
        const auto arg = juce::String::fromUTF8 (argv[i]);
        if (! optionsDone && arg == "--")
            optionsDone = true;
        else if (! optionsDone && arg == "--json")
            args.json = true;
        else if (! optionsDone && arg == "--no-cache")
            args.noCache = true;
        else if (! optionsDone && (arg == "-n" || arg.startsWith ("-n")))
        {
            const auto value = arg == "-n" ? (++i < argc ? juce::String::fromUTF8 (argv[i]) : juce::String()) : arg.substring (2);
            if (value.isEmpty() || ! value.containsOnly ("0123456789") || value.length() > 9 || value.getIntValue() < 1)
                return std::nullopt;
            args.neighbours = value.getIntValue();
            haveN = true;
        }
        else if (! optionsDone && arg.startsWithChar ('-') && arg.length() > 1)
            return std::nullopt;
        else if (! haveCommand)
        {
            if (arg == "analyse" || arg == "analyze")
                args.command = Command::analyse;
            else if (arg == "similar")
                args.command = Command::similar;
            else if (arg == "duplicates")
                args.command = Command::duplicates;
            else
                return std::nullopt;
            haveCommand = true;
        }
        else
            args.paths.add (arg);
    }

    const int needed = args.command == Command::similar ? 2 : 1;
    if (! haveCommand || args.paths.size() < needed || (haveN && args.command != Command::similar))
        return std::nullopt;
    return args;
}

/** count/total and a rate on one line of a terminal, redrawn at most every 100 ms. */
class ProgressBar
{
public:
    explicit ProgressBar (bool shown) : enabled (shown) {}

    void update (int done, int total)
    {
        if (! enabled || total <= 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (done < total && now - lastDrawn < std::chrono::milliseconds (progressIntervalMs))
            return;
        lastDrawn = now;

        const double seconds = std::chrono::duration<double> (now - start).count();
        const int width = 30;
        const int filled = (int) ((long long) width * done / total);
        std::fprintf (stderr, "\r[%s%s] %d/%d  %.0f kicks/s ", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (width - filled), '-').c_str(), done, total,
                      seconds > 0.0 ? done / seconds : 0.0);
        drawn = true;
    }

    void clear()
    {
        if (drawn)
            std::fprintf (stderr, "\r\033[K");
        drawn = false;
    }

private:
    bool enabled;
    bool drawn = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), lastDrawn {};
};

/** Rounded for people: the figures are not more precise than this. */
double rounded (double value, int decimals)
{
    const double scale = std::pow (10.0, decimals);
    return std::round (value * scale) / scale;
}

Json kickJson (const Kick& kick)
{
    const auto& a = kick.analysis;
    Json o;
    o["path"] = kick.file.getFullPathName().toStdString();
    if (! a.readable)
    {
        o["error"] = (a.error.isNotEmpty() ? a.error : juce::String ("cannot be read")).toStdString();
        return o;
    }
    if (a.key.valid)
    {
        o["key"] = a.key.noteName().toStdString();
        o["cents"] = rounded (a.key.cents, 1);
        o["pitch_hz"] = rounded (a.key.hz, 2);
    }
    else
    {
        o["key"] = nullptr;
        o["cents"] = nullptr;
        o["pitch_hz"] = nullptr;
    }
    o["loudness_lufs"] = rounded (a.loudnessLufs, 2);
    o["true_peak_dbtp"] = rounded (a.truePeakDbtp, 2);
    o["length_s"] = rounded (a.lengthSeconds, 3);
    o["sample_rate"] = std::round (a.sampleRate) == a.sampleRate ? Json ((long long) a.sampleRate) : Json (a.sampleRate);
    o["channels"] = a.channels;
    return o;
}

/** Columns padded to their widest cell; the last one (the path) is left ragged. */
void printTable (const std::vector<juce::StringArray>& rows, const std::vector<bool>& rightAligned)
{
    std::vector<int> widths;
    for (const auto& row : rows)
        for (int c = 0; c < row.size(); ++c)
        {
            if ((int) widths.size() <= c)
                widths.push_back (0);
            widths[(size_t) c] = std::max (widths[(size_t) c], row[c].length());
        }

    for (const auto& row : rows)
    {
        juce::String line;
        for (int c = 0; c < row.size(); ++c)
        {
            const bool last = c == row.size() - 1;
            const auto right = (size_t) c < rightAligned.size() && rightAligned[(size_t) c];
            line << (right ? row[c].paddedLeft (' ', widths[(size_t) c])
                           : (last ? row[c] : row[c] + juce::String::repeatedString (" ", widths[(size_t) c] - row[c].length())));
            if (! last)
                line << "  ";
        }
        std::cout << line.trimEnd() << '\n';
    }
}

juce::String fixed (double value, int decimals)
{
    return decimals == 0 ? juce::String (juce::roundToInt (value)) : juce::String (value, decimals);
}

int analyseCommand (const Arguments& args, const std::vector<Kick>& kicks)
{
    if (args.json)
    {
        auto array = Json::array();
        for (const auto& k : kicks)
            array.push_back (kickJson (k));
        std::cout << array.dump (2) << '\n';
        return 0;
    }

    std::vector<juce::StringArray> rows { { "KEY", "CENTS", "PITCH HZ", "LUFS", "PEAK DBTP", "LENGTH S", "RATE", "CH", "PATH" } };
    for (const auto& k : kicks)
    {
        const auto& a = k.analysis;
        const auto path = k.file.getFullPathName();
        if (! a.readable)
        {
            rows.push_back ({ "-", "-", "-", "-", "-", "-", "-", "-", path + "  (" + (a.error.isNotEmpty() ? a.error : "cannot be read") + ")" });
            continue;
        }
        rows.push_back ({ a.key.valid ? a.key.noteName() : juce::String ("--"),
                          a.key.valid ? (a.key.cents >= 0.0f ? "+" : "") + fixed (a.key.cents, 0) : juce::String ("-"),
                          a.key.valid ? fixed (a.key.hz, 2) : juce::String ("-"),
                          fixed (a.loudnessLufs, 1), fixed (a.truePeakDbtp, 1), fixed (a.lengthSeconds, 3),
                          juce::String (juce::roundToInt (a.sampleRate)), juce::String (a.channels), path });
    }
    printTable (rows, { false, true, true, true, true, true, true, true, false });
    return 0;
}

int similarCommand (const Arguments& args, const Kick& kick, const std::vector<Kick>& candidates)
{
    std::vector<const ozm::analysis::SoundPrint*> prints;
    for (const auto& c : candidates)
        prints.push_back (c.analysis.readable && c.file != kick.file ? &c.analysis.soundPrint : nullptr);
    const auto best = kick.analysis.readable ? ozm::scan::nearest (kick.analysis.soundPrint, prints, (size_t) args.neighbours)
                                             : std::vector<ozm::scan::Neighbour>();

    if (args.json)
    {
        auto array = Json::array();
        for (const auto& n : best)
            array.push_back ({ { "path", candidates[n.index].file.getFullPathName().toStdString() },
                               { "distance", rounded (n.distance, 4) } });
        std::cout << array.dump (2) << '\n';
        return 0;
    }

    std::vector<juce::StringArray> rows { { "DISTANCE", "PATH" } };
    for (const auto& n : best)
        rows.push_back ({ fixed (n.distance, 4), candidates[n.index].file.getFullPathName() });
    printTable (rows, { true, false });
    return 0;
}

int duplicatesCommand (const Arguments& args, const std::vector<Kick>& kicks)
{
    std::vector<ozm::analysis::ContentPrint> prints;
    std::vector<size_t> readable;
    for (size_t i = 0; i < kicks.size(); ++i)
        if (kicks[i].analysis.readable)
        {
            prints.push_back (kicks[i].analysis.contentPrint);
            readable.push_back (i);
        }

    const auto groups = ozm::analysis::copyGroups (prints);
    if (args.json)
    {
        auto array = Json::array();
        for (const auto& group : groups)
        {
            auto paths = Json::array();
            for (const auto member : group)
                paths.push_back (kicks[readable[(size_t) member]].file.getFullPathName().toStdString());
            array.push_back (paths);
        }
        std::cout << array.dump (2) << '\n';
        return 0;
    }

    bool first = true;
    for (const auto& group : groups)
    {
        if (! first)
            std::cout << '\n';
        first = false;
        for (const auto member : group)
            std::cout << kicks[readable[(size_t) member]].file.getFullPathName() << '\n';
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const auto parsed = parse (argc, argv);
    if (! parsed.has_value())
    {
        std::cerr << usage;
        return 1;
    }
    const auto& args = *parsed;

    // similar's KICK is analysed like the others, and left out of its own answer.
    auto names = args.paths;
    juce::String kickName;
    if (args.command == Command::similar)
    {
        kickName = names[0];
        names.remove (0);
    }

    juce::StringArray missing;
    auto files = ozm::scan::collectKickFiles (names, missing);
    std::optional<juce::File> kickFile;
    if (args.command == Command::similar)
    {
        const auto f = juce::File::getCurrentWorkingDirectory().getChildFile (kickName);
        if (! f.existsAsFile())
            missing.insert (0, kickName);
        else
            kickFile = f;
    }

    int status = 0;
    for (const auto& m : missing)
    {
        std::cerr << "dov-kicks: " << m << ": no such file or folder\n";
        status = 2;
    }

    std::unique_ptr<ozm::AnalysisStore> store;
    ozm::AnalysisStore::Options storeOptions;
    storeOptions.forScans = true;
    if (! args.noCache)
        store = std::make_unique<ozm::AnalysisStore> (ozm::AnalysisStore::defaultFile(), storeOptions);

    ProgressBar progress (::isatty (STDERR_FILENO) == 1);
    ozm::scan::Options options;
    options.store = store.get();
    options.prints = args.command == Command::analyse ? ozm::AnalysisStore::Prints::none
                   : args.command == Command::similar ? ozm::AnalysisStore::Prints::sound
                                                      : ozm::AnalysisStore::Prints::all;
    options.numThreads = ozm::scan::usableCores();
    options.progress = [&] (int done, int total) { progress.update (done, total); };

    auto all = files;
    if (kickFile.has_value())
        all.push_back (*kickFile);
    auto kicks = ozm::scan::analyseAll (all, options);
    progress.clear();

    std::optional<Kick> kick;
    if (kickFile.has_value())
    {
        kick = kicks.back();
        kicks.pop_back();
    }

    if (store != nullptr)
        if (const auto aside = store->takeNotice(); aside.isNotEmpty())
            std::cerr << "dov-kicks: the analysis database could not be used; it was set aside as " << aside
                      << " and a new one made\n";

    for (const auto& k : kicks)
        if (! k.analysis.readable)
        {
            std::cerr << "dov-kicks: " << k.file.getFullPathName() << ": "
                      << (k.analysis.error.isNotEmpty() ? k.analysis.error : juce::String ("cannot be read")) << '\n';
            status = 2;
        }
    if (kick.has_value() && ! kick->analysis.readable)
    {
        std::cerr << "dov-kicks: " << kick->file.getFullPathName() << ": "
                  << (kick->analysis.error.isNotEmpty() ? kick->analysis.error : juce::String ("cannot be read")) << '\n';
        status = 2;
    }

    switch (args.command)
    {
        case Command::analyse: analyseCommand (args, kicks); break;
        case Command::similar:
            similarCommand (args, kick.has_value() ? *kick : Kick {}, kicks);
            break;
        case Command::duplicates: duplicatesCommand (args, kicks); break;
    }

    std::cout.flush();
    return status;
}

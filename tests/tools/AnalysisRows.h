#pragma once

#include "analysis/AnalysisStore.h"

#include <cmath>
#include <cstring>

/** Stored analyses made up from a seed, shared by the store's tests, its crash-test helper and
    its benchmarks: every field set and both prints, so that a field lost, mixed up or torn on
    the way through the store shows. */
namespace testrows
{
inline ozm::StoredAnalysis make (int seed, bool readable = true)
{
    ozm::StoredAnalysis row;
    row.stamp.size = 1000 + seed;
    row.stamp.modified = 1766000000000000000LL + seed;
    row.stamp.changed = 1766000000000000000LL + 2 * seed;
    row.stamp.inode = 5000000 + (juce::uint64) seed;
    row.version = ozm::analysis::analysisVersion;
    row.hasPrints = true;
    auto& a = row.analysis;
    a.readable = readable;
    a.error = readable ? juce::String() : juce::String ("not audio: ") + juce::String (seed);
    a.key.valid = seed % 3 != 0;
    a.key.hz = 40.0 + seed / 7.0;
    a.key.note = 28 + seed % 12;
    a.key.cents = 0.1f * (float) (seed % 50) - 2.5f;
    a.key.glide = 0.01f * (float) (seed % 1000);
    a.key.settled = 0.001f * (float) (seed % 1000);
    a.key.approx = seed % 2 == 0;
    a.loudnessLufs = -10.0f - 0.3f * (float) (seed % 100);
    a.truePeakDbtp = -0.1f * (float) (seed % 100);
    a.lengthSeconds = 0.25f + 0.01f * (float) (seed % 150);
    a.sampleRate = seed % 2 == 0 ? 44100.0 : 96000.0;
    a.channels = 1 + seed % 2;
    for (size_t i = 0; i < a.soundPrint.size(); ++i)
        a.soundPrint[i] = (float) std::sin (seed * 100.0 + (double) i);
    for (size_t i = 0; i < a.contentPrint.size(); ++i)
        a.contentPrint[i] = (float) std::cos (seed * 100.0 + (double) i);
    return row;
}

/** The fields in which two rows differ, comma-separated; empty when they are the same. The
    prints (and whether there are any) count only with prints set: a plain read has none. */
inline juce::String differences (const ozm::StoredAnalysis& a, const ozm::StoredAnalysis& b, bool prints = true)
{
    juce::StringArray differ;
    const auto check = [&] (bool same, const char* field) { if (! same) differ.add (field); };
    const auto &x = a.analysis, &y = b.analysis;
    check (a.stamp == b.stamp, "stamp");
    check (a.version == b.version, "version");
    check (x.readable == y.readable, "readable");
    check (x.error == y.error, "error");
    check (x.key.valid == y.key.valid, "key.valid");
    check (x.key.hz == y.key.hz, "key.hz");
    check (x.key.note == y.key.note, "key.note");
    check (x.key.cents == y.key.cents, "key.cents");
    check (x.key.glide == y.key.glide, "key.glide");
    check (x.key.settled == y.key.settled, "key.settled");
    check (x.key.approx == y.key.approx, "key.approx");
    check (x.loudnessLufs == y.loudnessLufs, "loudnessLufs");
    check (x.truePeakDbtp == y.truePeakDbtp, "truePeakDbtp");
    check (x.lengthSeconds == y.lengthSeconds, "lengthSeconds");
    check (x.sampleRate == y.sampleRate, "sampleRate");
    check (x.channels == y.channels, "channels");
    if (prints)
    {
        check (a.hasPrints == b.hasPrints, "hasPrints");
        check (std::memcmp (x.soundPrint.data(), y.soundPrint.data(), sizeof (x.soundPrint)) == 0, "soundPrint");
        check (std::memcmp (x.contentPrint.data(), y.contentPrint.data(), sizeof (x.contentPrint)) == 0, "contentPrint");
    }
    return differ.joinIntoString (", ");
}

/** The crash test's n-th row of writer id, and its path: a reader can tell it whole from torn. */
inline juce::String hammerPath (int id, int n)
{
    return "/hammer/" + juce::String (id) + "/" + juce::String (n) + ".wav";
}

inline ozm::StoredAnalysis hammerRow (int id, int n)
{
    return make (id * 100003 + n);
}
} // namespace testrows

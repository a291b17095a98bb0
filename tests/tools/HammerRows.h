#pragma once

#include "library/AnalysisStore.h"

#include <cmath>

/** The row the analysis-store hammer writes for its n-th path: every field, both prints, from
    the writer's id and n alone, so a reader can tell a whole row from a torn one. */
namespace hammer
{
inline juce::String path (int id, int n)
{
    return "/hammer/" + juce::String (id) + "/" + juce::String (n) + ".wav";
}

inline ozm::StoredAnalysis row (int id, int n)
{
    const int seed = id * 100003 + n;
    ozm::StoredAnalysis r;
    r.size = 10000 + seed;
    r.modified = 1766000000000LL + seed;
    r.version = ozm::analysis::analysisVersion;
    r.hasPrints = true;
    auto& a = r.analysis;
    a.readable = true;
    a.key.valid = true;
    a.key.hz = 30.0 + (seed % 1000) / 10.0;
    a.key.note = 20 + seed % 40;
    a.key.cents = (float) (seed % 100) - 50.0f;
    a.loudnessLufs = -(float) (seed % 300) / 10.0f;
    a.truePeakDbtp = -(float) (seed % 70) / 10.0f;
    a.lengthSeconds = (float) (seed % 2000) / 1000.0f;
    a.sampleRate = 44100.0;
    a.channels = 1 + seed % 2;
    for (size_t i = 0; i < a.soundPrint.size(); ++i)
        a.soundPrint[i] = std::sin ((float) seed + (float) i);
    for (size_t i = 0; i < a.contentPrint.size(); ++i)
        a.contentPrint[i] = std::cos ((float) seed + (float) i);
    return r;
}

inline bool same (const ozm::StoredAnalysis& a, const ozm::StoredAnalysis& b)
{
    const auto &x = a.analysis, &y = b.analysis;
    return a.size == b.size && a.modified == b.modified && a.version == b.version && x.readable == y.readable
        && x.key.valid == y.key.valid && x.key.hz == y.key.hz && x.key.note == y.key.note && x.key.cents == y.key.cents
        && x.loudnessLufs == y.loudnessLufs && x.truePeakDbtp == y.truePeakDbtp && x.lengthSeconds == y.lengthSeconds
        && x.sampleRate == y.sampleRate && x.channels == y.channels && a.hasPrints == b.hasPrints
        && x.soundPrint == y.soundPrint && x.contentPrint == y.contentPrint;
}
} // namespace hammer

// kick-eval sound FOLDER...: how well "Kicks like this" and the copies search do on recorded
// kicks, beside two textbook baselines (MFCC mean and deviation over the first 400 ms with a
// cosine distance; octave-band energies over eight 25 ms frames), one table for all folders.
//
// The kicks found are first sorted into recordings: two files whose aligned, level-normalised
// signals correlate at 0.999 or more are one recording at two levels (a soundfont that plays
// one sample at every velocity, or one kit's sample reused by another). Each recording counts
// once, by its loudest file. Then:
//   transposed  each recording played 2 semitones faster (tape-style, shorter and higher):
//               is the recording among the copy's 3 nearest?
//   character   among files named "Character - Name" (the factory kicks): the share of each
//               kick's 5 nearest such kicks with its character
//   layers      files in one folder whose names differ only in "_v<velocity>" are hits of one
//               drum, merged with drums they share a recording with, whose signals correlate
//               at 0.97 or more (another strength, or the same hit in another, lossy
//               soundfont), or that are the same sample at another note ("n35"/"n36": the
//               higher played slower by the difference correlates at 0.99). For each recording
//               of a drum with two or more: is the nearest other recording, leaving out its
//               twins (the same hit at the other note or in the other soundfont), another hit
//               of that drum?
//   copies      each recording and 7 disguises written as files (-6 dB, resampled to 48 kHz,
//               16 bit, FLAC, AIFF, 30 ms before and 0.2 s after of silence, stereo): is its
//               group exactly those 8 files (and its twins')? A false group holds files of two
//               recordings that are not twins.
//
// KICK_EVAL_VERBOSE=1 lists the recordings and the copies kept apart (and why); KICK_EVAL_FIT=1
// searches the sound print's weights on the folders given instead of printing the table.

#include "KickEval.h"

#include "analysis/Copies.h"
#include "analysis/KickAnalysis.h"
#include "analysis/KickScan.h"
#include "library/AudioFileOpener.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>

namespace ozm::eval
{
namespace
{
namespace an = ozm::analysis;

struct Clip
{
    juce::File file;
    juce::AudioBuffer<float> audio; // as decoded
    std::vector<float> mono;
    double rate = 44100.0;
};

bool decodeClip (const juce::File& file, Clip& clip)
{
    auto opened = openWholeAudioFile (basicAudioFormats(), file);
    if (opened.reader == nullptr)
        return false;
    clip.file = file;
    clip.rate = opened.sampleRate;
    clip.audio.setSize (opened.channels, (int) opened.frames);
    if (! opened.reader->read (&clip.audio, 0, (int) opened.frames, 0, true, true))
        return false;
    clip.mono.assign ((size_t) opened.frames, 0.0f);
    for (int ch = 0; ch < clip.audio.getNumChannels(); ++ch)
        for (int i = 0; i < (int) opened.frames; ++i)
            clip.mono[(size_t) i] += clip.audio.getSample (ch, i) / (float) clip.audio.getNumChannels();
    return ! clip.mono.empty();
}

//==============================================================================
// The textbook baselines.

constexpr int fftOrder = 11;
constexpr int fftSize = 1 << fftOrder;

/** Power per bin (fftSize / 2 + 1) of a Hann-windowed frame starting at `from`. */
std::vector<float> framePower (const std::vector<float>& x, int from, int length)
{
    static const juce::dsp::FFT fft (fftOrder);
    std::vector<float> work (2 * fftSize, 0.0f);
    for (int i = 0; i < length && from + i < (int) x.size(); ++i)
        if (from + i >= 0)
            work[(size_t) i] = x[(size_t) (from + i)] * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (i + 0.5) / length));
    fft.performFrequencyOnlyForwardTransform (work.data());
    std::vector<float> power (fftSize / 2 + 1);
    for (int b = 0; b <= fftSize / 2; ++b)
        power[(size_t) b] = work[(size_t) b] * work[(size_t) b];
    return power;
}

/** 13 MFCCs (c1..c13; c0 is level) of 25 ms frames every 10 ms over the first 400 ms from 40
    mel bands up to half the rate: their means and deviations. */
std::vector<float> mfccFeature (const Clip& c)
{
    constexpr int bands = 40, coefficients = 13;
    const int frame = (int) std::lround (0.025 * c.rate), hop = (int) std::lround (0.010 * c.rate);
    const int frames = (int) std::floor ((0.4 - 0.025) / 0.010) + 1;
    const auto mel = [] (double hz) { return 2595.0 * std::log10 (1.0 + hz / 700.0); };
    const auto hzOf = [] (double m) { return 700.0 * (std::pow (10.0, m / 2595.0) - 1.0); };
    const double top = mel (c.rate / 2.0), binHz = c.rate / fftSize;

    std::vector<std::vector<float>> ceps;
    for (int f = 0; f < frames; ++f)
    {
        const auto power = framePower (c.mono, f * hop, frame);
        double logMel[bands];
        for (int m = 0; m < bands; ++m)
        {
            const double lo = hzOf (top * m / (bands + 1)), mid = hzOf (top * (m + 1) / (bands + 1)), hi = hzOf (top * (m + 2) / (bands + 1));
            double e = 0.0;
            for (int b = 0; b <= fftSize / 2; ++b)
            {
                const double hz = b * binHz;
                const double w = hz <= lo || hz >= hi ? 0.0 : (hz < mid ? (hz - lo) / (mid - lo) : (hi - hz) / (hi - mid));
                e += w * power[(size_t) b];
            }
            logMel[m] = std::log (e + 1.0e-10);
        }
        std::vector<float> cc (coefficients);
        for (int k = 1; k <= coefficients; ++k)
        {
            double sum = 0.0;
            for (int m = 0; m < bands; ++m)
                sum += logMel[m] * std::cos (juce::MathConstants<double>::pi * k * (m + 0.5) / bands);
            cc[(size_t) k - 1] = (float) (sum * std::sqrt (2.0 / bands));
        }
        ceps.push_back (cc);
    }

    std::vector<float> feature (2 * coefficients, 0.0f);
    for (int k = 0; k < coefficients; ++k)
    {
        double mean = 0.0, var = 0.0;
        for (const auto& cc : ceps)
            mean += cc[(size_t) k];
        mean /= (double) ceps.size();
        for (const auto& cc : ceps)
            var += juce::square (cc[(size_t) k] - mean);
        feature[(size_t) k] = (float) mean;
        feature[(size_t) (coefficients + k)] = (float) std::sqrt (var / (double) ceps.size());
    }
    return feature;
}

float cosineDistance (const std::vector<float>& a, const std::vector<float>& b)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return (float) (1.0 - ab / std::sqrt (std::max (aa * bb, 1.0e-30)));
}

/** Energies in the ten octave bands from 31.5 Hz to 16 kHz over eight 25 ms frames from the
    start, in dB of the whole, floored at -80 dB. */
std::vector<float> bandFeature (const Clip& c)
{
    constexpr int bands = 10, frames = 8;
    const int frame = (int) std::lround (0.025 * c.rate);
    const double binHz = c.rate / fftSize;
    std::vector<float> feature;
    double total = 0.0;
    for (int f = 0; f < frames; ++f)
    {
        const auto power = framePower (c.mono, f * frame, frame);
        for (int k = 0; k < bands; ++k)
        {
            const double centre = 31.25 * std::pow (2.0, k);
            double e = 0.0;
            for (int b = 1; b <= fftSize / 2; ++b)
                if (b * binHz >= centre / std::sqrt (2.0) && b * binHz < centre * std::sqrt (2.0))
                    e += power[(size_t) b];
            feature.push_back ((float) e);
            total += e;
        }
    }
    for (auto& v : feature)
        v = (float) std::max (-80.0, 10.0 * std::log10 (std::max (1.0e-30, v / std::max (total, 1.0e-30))));
    return feature;
}

float euclidean (const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += juce::square ((double) a[i] - b[i]);
    return (float) std::sqrt (sum);
}

//==============================================================================
/** One way of telling how alike two kicks sound: a print per clip and a distance. */
struct Method
{
    const char* name;
    std::function<std::vector<float> (const Clip&, const an::KickAnalysis&)> print;
    std::function<float (const std::vector<float>&, const std::vector<float>&)> distance;
};

std::vector<Method> methods()
{
    return {
        { "DOV",
          [] (const Clip&, const an::KickAnalysis& a) { return std::vector<float> (a.soundPrint.begin(), a.soundPrint.end()); },
          [] (const std::vector<float>& a, const std::vector<float>& b)
          {
              an::SoundPrint x {}, y {};
              std::copy (a.begin(), a.end(), x.begin());
              std::copy (b.begin(), b.end(), y.begin());
              return an::soundDistance (x, y);
          } },
        { "MFCC", [] (const Clip& c, const an::KickAnalysis&) { return mfccFeature (c); }, cosineDistance },
        { "bands", [] (const Clip& c, const an::KickAnalysis&) { return bandFeature (c); }, euclidean },
    };
}

/** Indices of the prints nearest to probe, nearest first, leaving out `skip`. */
std::vector<size_t> nearest (const Method& m, const std::vector<float>& probe, const std::vector<std::vector<float>>& prints,
                             size_t k, size_t skip = (size_t) -1)
{
    std::vector<std::pair<float, size_t>> all;
    for (size_t i = 0; i < prints.size(); ++i)
        if (i != skip)
            all.emplace_back (m.distance (probe, prints[i]), i);
    k = std::min (k, all.size());
    std::partial_sort (all.begin(), all.begin() + (std::ptrdiff_t) k, all.end());
    std::vector<size_t> out;
    for (size_t i = 0; i < k; ++i)
        out.push_back (all[i].second);
    return out;
}

//==============================================================================
// Which files are one recording.

/** The mono signal from the first sample within 20 dB of its peak, scaled to unit energy over
    its first second. */
std::vector<float> aligned (const Clip& c)
{
    float peak = 0.0f;
    for (auto v : c.mono)
        peak = std::max (peak, std::abs (v));
    size_t from = 0;
    while (from < c.mono.size() && std::abs (c.mono[from]) < 0.1f * peak)
        ++from;
    const size_t n = std::min (c.mono.size() - from, (size_t) c.rate);
    std::vector<float> x (c.mono.begin() + (std::ptrdiff_t) from, c.mono.begin() + (std::ptrdiff_t) (from + n));
    double e = 0.0;
    for (auto v : x)
        e += (double) v * v;
    const auto g = (float) (e > 0.0 ? 1.0 / std::sqrt (e) : 0.0);
    for (auto& v : x)
        v *= g;
    return x;
}

/** The best correlation of two aligned signals within a few samples of lag. */
double correlation (const std::vector<float>& a, const std::vector<float>& b)
{
    double best = 0.0;
    for (int lag = -3; lag <= 3; ++lag)
    {
        double sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            const auto j = (std::ptrdiff_t) i + lag;
            if (j >= 0 && j < (std::ptrdiff_t) b.size())
                sum += (double) a[i] * b[(size_t) j];
        }
        best = std::max (best, sum);
    }
    return best;
}

constexpr double sameRecordingCorrelation = 0.999;
// Another strength of one drum, or a lossy copy of its sample in another soundfont.
constexpr double sameDrumCorrelation = 0.97;

/** Recording index of each clip, by correlation (same rate only). */
std::vector<int> recordingsOf (const std::vector<Clip>& clips, std::vector<double>& closestOther,
                               std::vector<std::pair<size_t, size_t>>& near)
{
    const size_t n = clips.size();
    std::vector<std::vector<float>> signals;
    std::vector<std::array<float, 16>> coarse; // energy in 16 stretches of 20 ms: a quick pre-check
    for (const auto& c : clips)
    {
        signals.push_back (aligned (c));
        std::array<float, 16> e {};
        const auto& s = signals.back();
        const size_t w = (size_t) (0.02 * c.rate);
        for (size_t i = 0; i < s.size() && i / w < 16; ++i)
            e[i / w] += s[i] * s[i];
        coarse.push_back (e);
    }

    std::vector<int> parent (n);
    std::iota (parent.begin(), parent.end(), 0);
    const std::function<int (int)> find = [&] (int x) { return parent[(size_t) x] == x ? x : parent[(size_t) x] = find (parent[(size_t) x]); };
    closestOther.assign (n, 0.0);

    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
        {
            if (clips[i].rate != clips[j].rate)
                continue;
            double diff = 0.0;
            for (int k = 0; k < 16; ++k)
                diff += std::abs (coarse[i][(size_t) k] - coarse[j][(size_t) k]);
            if (diff > 0.2)
                continue;
            const double r = correlation (signals[i], signals[j]);
            closestOther[i] = std::max (closestOther[i], r);
            closestOther[j] = std::max (closestOther[j], r);
            if (r >= sameRecordingCorrelation)
                parent[(size_t) find ((int) i)] = find ((int) j);
            else if (r >= sameDrumCorrelation)
                near.emplace_back (i, j);
        }

    std::map<int, int> index;
    std::vector<int> out (n);
    for (size_t i = 0; i < n; ++i)
    {
        const int root = find ((int) i);
        if (index.count (root) == 0)
        {
            const int next = (int) index.size();
            index[root] = next;
        }
        out[i] = index[root];
    }
    return out;
}

//==============================================================================
// Disguises and transpositions.

/** in played `ratio` times faster (ratio > 1: higher and shorter), by windowed-sinc interpolation. */
juce::AudioBuffer<float> playedFaster (const juce::AudioBuffer<float>& in, double ratio)
{
    const int n = std::max (1, (int) std::floor (in.getNumSamples() / ratio) - 8);
    juce::AudioBuffer<float> out (in.getNumChannels(), n);
    for (int ch = 0; ch < in.getNumChannels(); ++ch)
    {
        juce::WindowedSincInterpolator interpolator;
        interpolator.process (ratio, in.getReadPointer (ch), out.getWritePointer (ch), n);
    }
    return out;
}

bool writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, juce::AudioFormat& format, int bits)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    if (out == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** The recording and its seven disguises as files in folder; empty when one could not be written. */
std::vector<juce::File> disguise (const Clip& c, const juce::File& folder, int id)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    const auto name = [&] (const char* what, const char* ext) { return folder.getChildFile ("rec" + juce::String (id) + "-" + what + ext); };

    auto quieter = c.audio;
    quieter.applyGain (0.5f);
    const double otherRate = c.rate == 48000.0 ? 44100.0 : 48000.0;
    const auto resampled = playedFaster (c.audio, c.rate / otherRate);
    juce::AudioBuffer<float> padded (c.audio.getNumChannels(), c.audio.getNumSamples() + (int) (0.23 * c.rate));
    padded.clear();
    for (int ch = 0; ch < c.audio.getNumChannels(); ++ch)
        padded.copyFrom (ch, (int) (0.03 * c.rate), c.audio, ch, 0, c.audio.getNumSamples());
    juce::AudioBuffer<float> stereo (2, c.audio.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        stereo.copyFrom (ch, 0, c.mono.data(), (int) c.mono.size());

    struct Made { juce::File file; const juce::AudioBuffer<float>* audio; double rate; juce::AudioFormat* format; int bits; };
    const Made made[] = {
        { name ("original", ".wav"), &c.audio, c.rate, &wav, 24 },
        { name ("level", ".wav"), &quieter, c.rate, &wav, 24 },
        { name ("resampled", ".wav"), &resampled, otherRate, &wav, 24 },
        { name ("16bit", ".wav"), &c.audio, c.rate, &wav, 16 },
        { name ("flac", ".flac"), &c.audio, c.rate, &flac, 24 },
        { name ("aiff", ".aiff"), &c.audio, c.rate, &aiff, 24 },
        { name ("padded", ".wav"), &padded, c.rate, &wav, 24 },
        { name ("stereo", ".wav"), &stereo, c.rate, &wav, 24 },
    };
    std::vector<juce::File> files;
    for (const auto& m : made)
    {
        if (! writeAudio (m.file, *m.audio, m.rate, *m.format, m.bits))
            return {};
        files.push_back (m.file);
    }
    return files;
}

//==============================================================================
/** The three similarity measures of DOV's distance under some weights, from the parts of every
    pair: moved[r][c] between recording r's transposed copy and recording c, same[r][c] between
    recordings. Each in [0, 1]; the fit takes their sum. */
struct PartTables
{
    std::vector<std::vector<an::SoundParts>> moved, same;
    std::vector<int> drumOf;
    std::set<std::pair<int, int>> twins;
    std::vector<int> characterRecordings;
    std::vector<juce::String> characterOf;
};

std::array<double, 3> scores (const PartTables& t, const an::SoundWeights& w)
{
    const auto n = t.same.size();
    const auto dist = [&w] (const an::SoundParts& p) { double d = 0.0; for (size_t i = 0; i < p.size(); ++i) d += (double) w[i] * p[i]; return d; };
    std::array<double, 3> out {};
    int found = 0;
    for (size_t r = 0; r < n; ++r)
    {
        const double own = dist (t.moved[r][r]);
        int closer = 0;
        for (size_t c = 0; c < n; ++c)
            closer += c != r && dist (t.moved[r][c]) < own ? 1 : 0;
        found += closer < 3 ? 1 : 0;
    }
    out[0] = found / (double) n;

    int same = 0;
    const auto m = t.characterRecordings.size();
    for (size_t i = 0; i < m; ++i)
    {
        std::vector<std::pair<double, size_t>> d;
        for (size_t j = 0; j < m; ++j)
            if (j != i)
                d.emplace_back (dist (t.same[(size_t) t.characterRecordings[i]][(size_t) t.characterRecordings[j]]), j);
        std::partial_sort (d.begin(), d.begin() + std::min<std::ptrdiff_t> (5, (std::ptrdiff_t) d.size()), d.end());
        for (size_t k = 0; k < std::min<size_t> (5, d.size()); ++k)
            same += t.characterOf[d[k].second] == t.characterOf[i] ? 1 : 0;
    }
    out[1] = m > 5 ? same / (5.0 * (double) m) : 0.0;

    int hits = 0, probes = 0;
    for (size_t r = 0; r < n; ++r)
        if (t.drumOf[r] >= 0)
        {
            double best = 1.0e30;
            size_t at = 0;
            for (size_t c = 0; c < n; ++c)
                if (c != r && t.twins.count ({ (int) r, (int) c }) == 0 && dist (t.same[r][c]) < best)
                {
                    best = dist (t.same[r][c]);
                    at = c;
                }
            hits += t.drumOf[at] == t.drumOf[r] ? 1 : 0;
            ++probes;
        }
    out[2] = probes > 0 ? hits / (double) probes : 0.0;
    return out;
}

/** Coordinate search over the weights from DOV's own, one weight at a time over a grid, for
    the weakest measure first (so that none is given up for the others); prints each round. */
void fitWeights (const PartTables& t)
{
    auto w = an::soundWeights;
    const auto total = [&t] (const an::SoundWeights& x) { const auto s = scores (t, x); return std::min ({ s[0], s[1], s[2] }) + 0.2 * (s[0] + s[1] + s[2]); };
    double best = total (w);
    const auto show = [&] (const char* what)
    {
        const auto s = scores (t, w);
        std::cout << what << " transposed " << s[0] << " character " << s[1] << " layers " << s[2] << "  weights {";
        for (auto v : w)
            std::cout << ' ' << v << 'f';
        std::cout << " }\n";
    };
    show ("start");
    for (size_t i = 0; i < w.size(); ++i)
    {
        an::SoundWeights one {};
        one[i] = 1.0f;
        const auto s = scores (t, one);
        std::cout << "part " << i << " alone: transposed " << s[0] << " character " << s[1] << " layers " << s[2] << '\n';
    }
    for (int round = 0; round < 8; ++round)
    {
        bool moved = false;
        for (size_t i = 0; i < w.size(); ++i)
            for (const float value : { 0.0f, 0.05f, 0.1f, 0.2f, 0.35f, 0.5f, 0.7f, 1.0f, 1.4f, 2.0f, 3.0f, 4.0f })
            {
                auto x = w;
                x[i] = value;
                const double v = total (x);
                if (v > best + 1.0e-9)
                {
                    best = v;
                    w = x;
                    moved = true;
                }
            }
        show ("round");
        if (! moved)
            break;
    }
}

//==============================================================================
juce::String fraction (int hits, int of) { return of == 0 ? juce::String ("-") : juce::String (hits) + " / " + juce::String (of); }

void printTable (const std::vector<std::vector<std::string>>& rows)
{
    std::vector<size_t> widths;
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size(); ++i)
        {
            widths.resize (std::max (widths.size(), r.size()));
            widths[i] = std::max (widths[i], r[i].size());
        }
    for (size_t r = 0; r < rows.size(); ++r)
    {
        std::cout << "|";
        for (size_t i = 0; i < rows[r].size(); ++i)
            std::cout << ' ' << std::left << std::setw ((int) widths[i]) << rows[r][i] << " |";
        std::cout << '\n';
        if (r == 0)
        {
            std::cout << "|";
            for (auto w : widths)
                std::cout << std::string (w + 2, '-') << "|";
            std::cout << '\n';
        }
    }
}
} // namespace

std::vector<int> recordingOfFiles (const juce::Array<juce::File>& files)
{
    std::vector<Clip> clips;
    std::vector<size_t> clipOf;
    for (int i = 0; i < files.size(); ++i)
    {
        Clip c;
        if (decodeClip (files[i], c))
        {
            clips.push_back (std::move (c));
            clipOf.push_back ((size_t) i);
        }
    }

    std::vector<int> out ((size_t) files.size(), -1);
    std::vector<double> closestOther;
    std::vector<std::pair<size_t, size_t>> near;
    const auto recordingOf = recordingsOf (clips, closestOther, near);
    for (size_t c = 0; c < clips.size(); ++c)
        out[clipOf[c]] = recordingOf[c];
    return out;
}

int runSoundEval (const juce::StringArray& folders)
{
    juce::StringArray missing;
    const auto files = scan::collectKickFiles (folders, missing);
    for (const auto& m : missing)
        std::cerr << "kick-eval: no such file or folder: " << m << '\n';

    std::vector<Clip> clips;
    for (const auto& f : files)
    {
        Clip c;
        if (decodeClip (f, c))
            clips.push_back (std::move (c));
        else
            std::cerr << "kick-eval: cannot read " << f.getFullPathName() << '\n';
    }
    if (clips.empty())
    {
        std::cerr << "kick-eval: no kicks found\n";
        return 1;
    }

    // Recordings, each represented by its loudest file.
    std::vector<double> closestOther;
    std::vector<std::pair<size_t, size_t>> near;
    const auto recordingOf = recordingsOf (clips, closestOther, near);
    const int recordings = 1 + *std::max_element (recordingOf.begin(), recordingOf.end());
    std::vector<size_t> representative ((size_t) recordings, (size_t) -1);
    const auto peakOf = [] (const Clip& c) { float p = 0.0f; for (auto v : c.mono) p = std::max (p, std::abs (v)); return p; };
    for (size_t i = 0; i < clips.size(); ++i)
    {
        auto& r = representative[(size_t) recordingOf[i]];
        if (r == (size_t) -1 || peakOf (clips[i]) > peakOf (clips[r]))
            r = i;
    }

    // Drums: a folder's files that differ only in "_v<velocity>", merged through shared recordings.
    std::vector<int> drumOf ((size_t) recordings, -1);
    std::set<std::pair<int, int>> twins; // recordings that are one hit at two notes or in two soundfonts
    {
        std::map<juce::String, std::set<int>> byName;
        for (size_t i = 0; i < clips.size(); ++i)
        {
            const auto name = clips[i].file.getFileNameWithoutExtension();
            const int v = name.lastIndexOf ("_v");
            if (v > 0 && name.substring (v + 2).containsOnly ("0123456789") && name.length() > v + 2)
                byName[clips[i].file.getParentDirectory().getFullPathName() + "/" + name.substring (0, v)].insert (recordingOf[i]);
        }
        std::vector<int> parent ((size_t) recordings);
        std::iota (parent.begin(), parent.end(), 0);
        const std::function<int (int)> find = [&] (int x) { return parent[(size_t) x] == x ? x : parent[(size_t) x] = find (parent[(size_t) x]); };
        std::vector<bool> layered ((size_t) recordings, false);
        for (const auto& [name, recs] : byName)
            for (const int r : recs)
            {
                parent[(size_t) find (r)] = find (*recs.begin());
                layered[(size_t) r] = true;
            }
        for (const auto& [i, j] : near)
        {
            parent[(size_t) find (recordingOf[i])] = find (recordingOf[j]);
            // The same hit in two soundfonts (one lossy): a copy, not another layer.
            if (clips[i].file.getFileName() == clips[j].file.getFileName())
            {
                twins.insert ({ recordingOf[i], recordingOf[j] });
                twins.insert ({ recordingOf[j], recordingOf[i] });
            }
        }

        // One sample played at two notes (a soundfont's key tracking) is one drum: the higher
        // note's file played slower by the notes' difference correlates with the lower's.
        {
            std::map<juce::String, std::vector<std::pair<int, size_t>>> byVelocity; // folder + velocity -> (note, clip)
            for (size_t i = 0; i < clips.size(); ++i)
            {
                const auto name = clips[i].file.getFileNameWithoutExtension();
                const int v = name.lastIndexOf ("_v");
                if (name.startsWithChar ('n') && v > 1 && name.substring (1, v).containsOnly ("0123456789"))
                    byVelocity[clips[i].file.getParentDirectory().getFullPathName() + "/" + name.substring (v)].emplace_back (name.substring (1, v).getIntValue(), i);
            }
            for (const auto& [key, notes] : byVelocity)
                for (const auto& [lowNote, low] : notes)
                    for (const auto& [highNote, high] : notes)
                        if (highNote > lowNote && find (recordingOf[low]) != find (recordingOf[high]))
                        {
                            Clip slower;
                            slower.rate = clips[high].rate;
                            slower.audio = playedFaster (clips[high].audio, std::pow (2.0, -(highNote - lowNote) / 12.0));
                            slower.mono.assign ((size_t) slower.audio.getNumSamples(), 0.0f);
                            for (int ch = 0; ch < slower.audio.getNumChannels(); ++ch)
                                for (int i = 0; i < slower.audio.getNumSamples(); ++i)
                                    slower.mono[(size_t) i] += slower.audio.getSample (ch, i) / (float) slower.audio.getNumChannels();
                            if (correlation (aligned (slower), aligned (clips[low])) >= 0.99)
                            {
                                parent[(size_t) find (recordingOf[high])] = find (recordingOf[low]);
                                twins.insert ({ recordingOf[high], recordingOf[low] });
                                twins.insert ({ recordingOf[low], recordingOf[high] });
                            }
                        }
        }
        std::map<int, int> size;
        for (int r = 0; r < recordings; ++r)
            if (layered[(size_t) r])
                ++size[find (r)];
        for (int r = 0; r < recordings; ++r)
            if (layered[(size_t) r] && size[find (r)] >= 2)
                drumOf[(size_t) r] = find (r);
    }

    std::cerr << "kick-eval: " << clips.size() << " files, " << recordings << " recordings\n";
    if (juce::SystemStats::getEnvironmentVariable ("KICK_EVAL_VERBOSE", {}).isNotEmpty())
        for (size_t i = 0; i < clips.size(); ++i)
            std::cerr << "  recording " << recordingOf[i] << " drum " << drumOf[(size_t) recordingOf[i]] << " closest "
                      << closestOther[i] << "  " << clips[i].file.getFullPathName() << '\n';

    // The analysis of every recording, and of its transposed copy.
    std::vector<an::KickAnalysis> analyses ((size_t) recordings), transposedAnalyses ((size_t) recordings);
    std::vector<Clip> transposed ((size_t) recordings);
    const double up = std::pow (2.0, 2.0 / 12.0);
    for (int r = 0; r < recordings; ++r)
    {
        const auto& c = clips[representative[(size_t) r]];
        analyses[(size_t) r] = an::analyseFile (c.file);
        auto& t = transposed[(size_t) r];
        t.file = c.file;
        t.rate = c.rate;
        t.audio = playedFaster (c.audio, up);
        t.mono.assign ((size_t) t.audio.getNumSamples(), 0.0f);
        for (int ch = 0; ch < t.audio.getNumChannels(); ++ch)
            for (int i = 0; i < t.audio.getNumSamples(); ++i)
                t.mono[(size_t) i] += t.audio.getSample (ch, i) / (float) t.audio.getNumChannels();
        transposedAnalyses[(size_t) r] = an::analyseAudio (t.audio, t.rate);
    }

    // Factory kicks: "Character - Name".
    std::vector<int> characterRecordings;
    std::vector<juce::String> characterOf;
    for (int r = 0; r < recordings; ++r)
    {
        const auto name = clips[representative[(size_t) r]].file.getFileName();
        if (name.contains (" - "))
        {
            characterRecordings.push_back (r);
            characterOf.push_back (name.upToFirstOccurrenceOf (" - ", false, false));
        }
    }

    // The fitting mode: the weights that do best on these folders, from DOV's own.
    if (juce::SystemStats::getEnvironmentVariable ("KICK_EVAL_FIT", {}).isNotEmpty())
    {
        PartTables t;
        t.drumOf = drumOf;
        t.twins = twins;
        t.characterRecordings = characterRecordings;
        t.characterOf = characterOf;
        const auto scaled = [] (an::SoundParts p) { for (auto& v : p) v = std::log1p (v / an::partFloor); return p; };
        for (int r = 0; r < recordings; ++r)
        {
            auto& moved = t.moved.emplace_back();
            auto& same = t.same.emplace_back();
            for (int c = 0; c < recordings; ++c)
            {
                moved.push_back (scaled (an::soundParts (transposedAnalyses[(size_t) r].soundPrint, analyses[(size_t) c].soundPrint)));
                same.push_back (scaled (an::soundParts (analyses[(size_t) r].soundPrint, analyses[(size_t) c].soundPrint)));
            }
        }
        fitWeights (t);
        return 0;
    }

    std::vector<std::vector<std::string>> rows { { "measure" } };
    std::vector<std::string> transposedRow { "copy transposed +2 semitones among its 3 nearest" },
        characterRow { "5 nearest factory kicks share its character" },
        layerRow { "nearest other kick of a velocity layer is the same drum" };

    for (const auto& m : methods())
    {
        rows[0].push_back (m.name);
        std::vector<std::vector<float>> prints, movedPrints;
        for (int r = 0; r < recordings; ++r)
        {
            prints.push_back (m.print (clips[representative[(size_t) r]], analyses[(size_t) r]));
            movedPrints.push_back (m.print (transposed[(size_t) r], transposedAnalyses[(size_t) r]));
        }

        int found = 0;
        for (int r = 0; r < recordings; ++r)
        {
            const auto top = nearest (m, movedPrints[(size_t) r], prints, 3);
            found += std::find (top.begin(), top.end(), (size_t) r) != top.end() ? 1 : 0;
        }
        transposedRow.push_back (fraction (found, recordings).toStdString());

        if (characterRecordings.size() > 5)
        {
            std::vector<std::vector<float>> own;
            for (const int r : characterRecordings)
                own.push_back (prints[(size_t) r]);
            int same = 0;
            for (size_t i = 0; i < own.size(); ++i)
                for (const auto j : nearest (m, own[i], own, 5, i))
                    same += characterOf[j] == characterOf[i] ? 1 : 0;
            std::ostringstream s;
            s << std::fixed << std::setprecision (2) << same / (5.0 * (double) own.size());
            characterRow.push_back (s.str());
        }
        else
        {
            characterRow.push_back ("-");
        }

        int layerHits = 0, layerProbes = 0;
        for (int r = 0; r < recordings; ++r)
            if (drumOf[(size_t) r] >= 0)
            {
                // Its twins (the same hit at the other note, or in another soundfont) are not other layers.
                std::vector<size_t> top;
                float best = 1.0e30f;
                for (size_t c = 0; c < (size_t) recordings; ++c)
                    if (c != (size_t) r && twins.count ({ r, (int) c }) == 0)
                    {
                        const auto d = m.distance (prints[(size_t) r], prints[c]);
                        if (d < best)
                        {
                            best = d;
                            top = { c };
                        }
                    }
                layerHits += ! top.empty() && drumOf[top[0]] == drumOf[(size_t) r] ? 1 : 0;
                ++layerProbes;
            }
        layerRow.push_back (fraction (layerHits, layerProbes).toStdString());
    }

    // Copies: every recording with its disguises, grouped by the analysis as the tool groups them.
    std::string copiesCell;
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kick-eval-copies", "", false);
        folder.createDirectory();
        std::vector<juce::File> disguised;
        std::vector<int> familyOf;
        for (int r = 0; r < recordings; ++r)
            for (const auto& f : disguise (clips[representative[(size_t) r]], folder, r))
            {
                disguised.push_back (f);
                familyOf.push_back (r);
            }
        std::vector<an::ContentPrint> prints;
        std::vector<size_t> fileOf;
        for (size_t i = 0; i < disguised.size(); ++i)
        {
            const auto a = an::analyseFile (disguised[i]);
            if (a.readable)
            {
                prints.push_back (a.contentPrint);
                fileOf.push_back (i);
            }
        }
        const auto groups = an::copyGroups (prints);
        std::map<int, int> familySize;
        for (const int f : familyOf)
            ++familySize[f];
        // One hit in two soundfonts (one of them lossy) is one recording here too.
        const auto oneHit = [&twins] (int a, int b) { return a == b || twins.count ({ a, b }) > 0; };
        const auto familiesOf = [&] (const std::vector<int>& g)
        {
            std::set<int> families;
            for (const int member : g)
                families.insert (familyOf[fileOf[(size_t) member]]);
            return families;
        };
        const auto mixes = [&oneHit] (const std::set<int>& families)
        {
            for (const int a : families)
                for (const int b : families)
                    if (! oneHit (a, b))
                        return true;
            return false;
        };
        int whole = 0, falseGroups = 0;
        for (const auto& g : groups)
        {
            const auto families = familiesOf (g);
            if (mixes (families))
            {
                ++falseGroups;
                continue;
            }
            for (const int f : families)
                whole += std::count_if (g.begin(), g.end(), [&] (int m) { return familyOf[fileOf[(size_t) m]] == f; }) == familySize[f] ? 1 : 0;
        }
        if (juce::SystemStats::getEnvironmentVariable ("KICK_EVAL_VERBOSE", {}).isNotEmpty())
        {
            std::map<size_t, int> groupOfFile;
            for (size_t g = 0; g < groups.size(); ++g)
                for (const int member : groups[g])
                    groupOfFile[fileOf[(size_t) member]] = (int) g;
            std::map<size_t, size_t> printOf;
            for (size_t k = 0; k < fileOf.size(); ++k)
                printOf[fileOf[k]] = k;
            for (size_t i = 0; i < disguised.size(); ++i)
            {
                const size_t first = i - (i % 8);
                const int gi = groupOfFile.count (i) ? groupOfFile[i] : -1, g0 = groupOfFile.count (first) ? groupOfFile[first] : -2;
                if (gi != g0 && juce::SystemStats::getEnvironmentVariable ("KICK_EVAL_VERBOSE", {}) == "2" && printOf.count (i) && printOf.count (first))
                {

                    for (int k = 0; k < 36; ++k)
                        std::cerr << std::setprecision (3) << prints[printOf[i]][(size_t) k] << '/' << prints[printOf[first]][(size_t) k] << ' ';
                    std::cerr << '\n';
                }
                if (gi != g0)
                    std::cerr << "copy apart: " << (printOf.count (i) && printOf.count (first) ? an::recordingMismatch (prints[printOf[i]], prints[printOf[first]]) : "unread") << ' ' << disguised[i].getFileName() << " (" << clips[representative[(size_t) familyOf[i]]].file.getFileName() << ")\n";
            }
            for (const auto& g : groups)
            {
                const auto families = familiesOf (g);
                if (mixes (families))
                {
                    std::cerr << "false group:";
                    for (const int f : families)
                        std::cerr << ' ' << clips[representative[(size_t) f]].file.getFullPathName();
                    std::cerr << '\n';
                }
            }
        }
        copiesCell = (fraction (whole, (int) familySize.size()) + ", false groups: " + juce::String (falseGroups)).toStdString();
        folder.deleteRecursively();
    }

    rows.push_back (transposedRow);
    rows.push_back (characterRow);
    rows.push_back (layerRow);
    rows.push_back ({ "disguised copies grouped whole", copiesCell, "", "" });
    printTable (rows);

    int levelCopies = 0, layers = 0;
    for (int r = 0; r < recordings; ++r)
        layers += drumOf[(size_t) r] >= 0 ? 1 : 0;
    levelCopies = (int) clips.size() - recordings;
    std::cout << "\n" << clips.size() << " files: " << recordings << " recordings (" << levelCopies
              << " files are level copies of another), " << layers << " recordings are layers of a drum with two or more, "
              << characterRecordings.size() << " named by character\n";
    return 0;
}
} // namespace ozm::eval

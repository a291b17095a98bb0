// kick-eval keys FOLDER...
//
// Key detection judged without labels: a kick played k semitones faster or slower on tape
// (pitch and time scaled together, as `sox speed` or DOV's own TUNE do it) is the same drum
// k semitones away, so its detected pitch must be the original's times 2^(k/12). Every kick
// below each folder is shifted by -3, -1, +1 and +3 semitones; the table counts the shifted
// copies of kicks with a key whose pitch lands within 15, 50 and 100 cents of where it should
// (a copy that loses the key is a miss), and the kicks the detector marks approximate. Each
// recording is also counted once, as soundfonts play one sample at several velocities. A
// folder named "DOV Presets" holds the installed kicks, whose file names end in their note:
// those are also checked against it.
//
// aubio's yinfft (median over the first 150 ms after the onset) runs beside as a peer.
// KICK_EVAL_DETAIL=1 in the environment lists every kick's readings.
#include "KickEval.h"

#include "engine/TrackKey.h"
#include "keys/KeyDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <aubio/aubio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

namespace ozm::eval
{
namespace
{
constexpr int shifts[] = { -3, -1, 1, 3 };
constexpr int numShifts = (int) std::size (shifts);
constexpr double keySeconds = 1.5;   // what the library's analysis hands the detector
constexpr double readSeconds = 2.0;  // enough for the first 1.5 s of a copy 3 semitones up

struct Reading
{
    bool valid = false;
    bool approx = false;
    double hz = 0.0;
};

struct KickResult
{
    juce::String path;
    bool readable = false;
    int namedNote = -1;          // from the file name, installed kicks only
    ozm::KeyResult original;
    ozm::KeyResult shifted[numShifts];
    double tunedOffCents = 1.0e9; // the kick tuned to a key a fourth up, as heard again
    double peerOriginal = 0.0;
    double peerShifted[numShifts] {};
};

/** The note a file name ends in ("... A#1.wav"), or -1. */
int noteFromName (const juce::String& fileName)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const auto token = fileName.upToLastOccurrenceOf (".", false, false).fromLastOccurrenceOf (" ", false, false);

    for (int i = 11; i >= 0; --i)
    {
        const juce::String name (names[i]);

        if (token.startsWith (name) && token.length() > name.length())
        {
            const auto octave = token.substring (name.length());

            if (octave.containsOnly ("-0123456789"))
                return (octave.getIntValue() + 1) * 12 + i;
        }
    }

    return -1;
}

/** Tape-style speed change by ratio: y[m] = x(m * ratio), band-limited to the lower rate.
    A windowed sinc, 16 zero crossings each side, Blackman window. */
std::vector<float> speed (const std::vector<float>& x, double ratio)
{
    const int n = (int) x.size();
    const int out = (int) ((n - 1) / ratio) + 1;
    const double cutoff = 0.97 * std::min (1.0, 1.0 / ratio);
    const double halfWidth = 16.0 / cutoff;
    const double pi = juce::MathConstants<double>::pi;
    std::vector<float> y ((size_t) std::max (out, 0));

    for (int m = 0; m < out; ++m)
    {
        const double t = m * ratio;
        const int first = std::max (0, (int) std::ceil (t - halfWidth));
        const int last = std::min (n - 1, (int) std::floor (t + halfWidth));
        double sum = 0.0;

        for (int k = first; k <= last; ++k)
        {
            const double d = t - k;
            const double a = pi * cutoff * d;
            const double sinc = std::abs (a) < 1.0e-9 ? 1.0 : std::sin (a) / a;
            const double w = 0.42 + 0.5 * std::cos (pi * d / halfWidth) + 0.08 * std::cos (2.0 * pi * d / halfWidth);
            sum += x[(size_t) k] * cutoff * sinc * w;
        }

        y[(size_t) m] = (float) sum;
    }

    return y;
}

ozm::KeyResult detectFirst (const std::vector<float>& mono, double rate)
{
    const int n = std::min ((int) mono.size(), (int) (rate * keySeconds));
    if (n <= 0)
        return {};

    float* channels[] = { const_cast<float*> (mono.data()) };
    const juce::AudioBuffer<float> buffer (channels, 1, n);
    return ozm::KeyDetector::detect (buffer, rate);
}

/** aubio yinfft, median of its readings over the first 150 ms from the onset (the first
    sample within 20 dB of the peak); 0 when it finds nothing. */
double peerPitch (const std::vector<float>& mono, double rate)
{
    float peak = 0.0f;
    for (auto v : mono)
        peak = std::max (peak, std::abs (v));
    if (peak <= 0.0f)
        return 0.0;

    size_t onset = 0;
    while (onset < mono.size() && std::abs (mono[onset]) < 0.1f * peak)
        ++onset;

    const uint_t bufSize = 2048, hop = 256;
    auto* pitch = new_aubio_pitch ("yinfft", bufSize, hop, (uint_t) rate);
    if (pitch == nullptr)
        return 0.0;

    aubio_pitch_set_unit (pitch, "Hz");
    aubio_pitch_set_silence (pitch, -70.0f);
    auto* in = new_fvec (hop);
    auto* out = new_fvec (1);
    std::vector<double> readings;
    const auto end = std::min (mono.size(), onset + (size_t) (0.15 * rate));

    for (size_t i = onset; i + hop <= mono.size() && i < end; i += hop)
    {
        for (uint_t j = 0; j < hop; ++j)
            fvec_set_sample (in, mono[i + j], j);

        aubio_pitch_do (pitch, in, out);
        const double hz = fvec_get_sample (out, 0);

        if (hz > 0.0)
            readings.push_back (hz);
    }

    del_fvec (out);
    del_fvec (in);
    del_aubio_pitch (pitch);

    if (readings.empty())
        return 0.0;

    std::sort (readings.begin(), readings.end());
    return readings[readings.size() / 2];
}

KickResult evaluate (const juce::File& file, juce::AudioFormatManager& formats)
{
    KickResult r;
    r.path = file.getFullPathName();
    r.namedNote = noteFromName (file.getFileName());

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0)
        return r;

    const double rate = reader->sampleRate;
    const int n = (int) std::min (reader->lengthInSamples, (juce::int64) (rate * readSeconds));
    juce::AudioBuffer<float> audio ((int) reader->numChannels, n);
    if (! reader->read (&audio, 0, n, 0, true, true))
        return r;

    // The detector averages the channels; a speed change commutes with that.
    std::vector<float> mono ((size_t) n, 0.0f);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] += audio.getSample (ch, i) / (float) audio.getNumChannels();

    r.readable = true;
    r.original = detectFirst (mono, rate);
    r.peerOriginal = peerPitch (mono, rate);

    // Tuned to the track key a fourth above its own note, the way the window does it, then
    // played (on tape, as the voice does) and heard again.
    if (r.original.valid)
    {
        ozm::KickSound sound;
        sound.buffer = juce::AudioBuffer<float> (1, n);
        sound.buffer.copyFrom (0, 0, mono.data(), n);
        sound.sampleRate = rate;
        const int pitchClass = (r.original.note + 5) % 12;
        const float tune = ozm::trackkey::tuneForKick (r.original, sound, rate, pitchClass,
                                                       [] (float t) { return std::round (t * 100.0f) / 100.0f; });
        const auto played = speed (mono, std::pow (2.0, tune / 12.0));
        const auto heard = detectFirst (played, rate);
        if (heard.valid)
        {
            const double midi = heard.note + heard.cents / 100.0;
            const double nearest = pitchClass + 12.0 * std::round ((midi - pitchClass) / 12.0);
            r.tunedOffCents = 100.0 * (midi - nearest);
        }
    }

    for (int s = 0; s < numShifts; ++s)
    {
        const auto copy = speed (mono, std::pow (2.0, shifts[s] / 12.0));
        r.shifted[s] = detectFirst (copy, rate);
        r.peerShifted[s] = peerPitch (copy, rate);
    }

    return r;
}

double centsOff (double original, double shifted, int semitones)
{
    return 1200.0 * std::log2 (shifted / original) - 100.0 * semitones;
}

juce::String share (int count, int total)
{
    const int percent = total > 0 ? (int) std::lround (100.0 * count / total) : 0;
    return juce::String (count) + " / " + juce::String (total) + " (" + juce::String (percent) + " %)";
}

struct Tally
{
    int kicks = 0, unreadable = 0, noKey = 0, approx = 0, copies = 0;
    int within[3] {};
    int confidentPairs = 0, confidentAgree = 0;
    int peerCopies = 0, peerWithin[3] {};
    int named = 0, onNote = 0, onNote15 = 0;
    int tuned = 0, tunedOnKey = 0, tunedConfident = 0, tunedConfidentOnKey = 0;

    void add (const KickResult& k)
    {
        ++kicks;
        if (! k.readable)
        {
            ++unreadable;
            return;
        }

        noKey += k.original.valid ? 0 : 1;
        if (k.original.valid)
        {
            ++tuned;
            tunedOnKey += std::abs (k.tunedOffCents) <= 15.0 ? 1 : 0;
            if (! k.original.approx)
            {
                ++tunedConfident;
                tunedConfidentOnKey += std::abs (k.tunedOffCents) <= 15.0 ? 1 : 0;
            }
        }
        approx += k.original.valid && k.original.approx ? 1 : 0;

        if (k.namedNote >= 0)
        {
            ++named;
            if (k.original.valid && k.original.note == k.namedNote)
            {
                ++onNote;
                const double cents = 1200.0 * std::log2 (k.original.hz / (440.0 * std::pow (2.0, (k.namedNote - 69) / 12.0)));
                onNote15 += std::abs (cents) <= 15.0 ? 1 : 0;
            }
        }

        for (int s = 0; s < numShifts; ++s)
        {
            // A kick with no key has nothing to move: its copies are not counted, as its
            // "no key" is. A copy without a key of a kick with one counts as a miss.
            copies += k.original.valid ? 1 : 0;
            const auto& c = k.shifted[s];
            if (k.original.valid && c.valid)
            {
                const double off = std::abs (centsOff (k.original.hz, c.hz, shifts[s]));
                within[0] += off <= 15.0 ? 1 : 0;
                within[1] += off <= 50.0 ? 1 : 0;
                within[2] += off <= 100.0 ? 1 : 0;

                if (! k.original.approx && ! c.approx)
                {
                    ++confidentPairs;
                    confidentAgree += off <= 15.0 ? 1 : 0;
                }
            }

            ++peerCopies;
            if (k.peerOriginal > 0.0 && k.peerShifted[s] > 0.0)
            {
                const double off = std::abs (centsOff (k.peerOriginal, k.peerShifted[s], shifts[s]));
                peerWithin[0] += off <= 15.0 ? 1 : 0;
                peerWithin[1] += off <= 50.0 ? 1 : 0;
                peerWithin[2] += off <= 100.0 ? 1 : 0;
            }
        }
    }

    void add (const Tally& t)
    {
        kicks += t.kicks; unreadable += t.unreadable; noKey += t.noKey; approx += t.approx; copies += t.copies;
        confidentPairs += t.confidentPairs; confidentAgree += t.confidentAgree; peerCopies += t.peerCopies;
        named += t.named; onNote += t.onNote; onNote15 += t.onNote15;
        tuned += t.tuned; tunedOnKey += t.tunedOnKey;
        tunedConfident += t.tunedConfident; tunedConfidentOnKey += t.tunedConfidentOnKey;
        for (int i = 0; i < 3; ++i)
        {
            within[i] += t.within[i];
            peerWithin[i] += t.peerWithin[i];
        }
    }
};

void printRow (const juce::String& name, const Tally& t)
{
    std::printf ("| %s | DOV | %s | %s | %s | %d of %d kicks (%d no key) | %d / %d |\n", name.toRawUTF8(),
                 share (t.within[0], t.copies).toRawUTF8(), share (t.within[1], t.copies).toRawUTF8(),
                 share (t.within[2], t.copies).toRawUTF8(), t.approx, t.kicks - t.unreadable, t.noKey,
                 t.confidentAgree, t.confidentPairs);
    std::printf ("| %s | aubio yinfft | %s | %s | %s | - | - |\n", name.toRawUTF8(),
                 share (t.peerWithin[0], t.peerCopies).toRawUTF8(), share (t.peerWithin[1], t.peerCopies).toRawUTF8(),
                 share (t.peerWithin[2], t.peerCopies).toRawUTF8());
}

void printDetail (const KickResult& k)
{
    std::printf ("%s\n  %s %.2f Hz settled %.2f steady %.2f glide %.2f tuned %+.1f c%s\n", k.path.toRawUTF8(), k.original.label().toRawUTF8(),
                 k.original.hz, k.original.settled, k.original.steady, k.original.glide, k.tunedOffCents, k.readable ? "" : " (unreadable)");

    for (int s = 0; s < numShifts; ++s)
    {
        const auto& c = k.shifted[s];
        std::printf ("  %+d: %s %.2f Hz settled %.2f steady %.2f off %+.1f c | aubio %+.1f c\n", shifts[s], c.label().toRawUTF8(), c.hz,
                     c.settled, c.steady, k.original.valid && c.valid ? centsOff (k.original.hz, c.hz, shifts[s]) : 9999.0,
                     k.peerOriginal > 0 && k.peerShifted[s] > 0 ? centsOff (k.peerOriginal, k.peerShifted[s], shifts[s]) : 9999.0);
    }
}
} // namespace

int runKeyEval (const juce::StringArray& folders)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const bool detail = juce::SystemStats::getEnvironmentVariable ("KICK_EVAL_DETAIL", {}).isNotEmpty();

    std::cout << "Key detection under tape-style transposition (-3, -1, +1, +3 semitones): shifted copies whose\n"
                 "detected pitch is within 15, 50, 100 cents of the original's times 2^(k/12), for the kicks with a key.\n\n"
                 "| kicks | detector | within 15 cents | within 50 cents | within 100 cents | marked approximate | confident pairs within 15 cents |\n"
                 "|---|---|---|---|---|---|---|\n";

    Tally recorded;
    int recordedFolders = 0;
    std::vector<KickResult> recordedKicks;
    juce::Array<juce::File> recordedFiles;
    std::vector<std::pair<juce::String, Tally>> installed;

    for (const auto& folderPath : folders)
    {
        const juce::File folder (folderPath);
        auto files = folder.findChildFiles (juce::File::findFiles, true, "*.wav;*.ogg;*.flac;*.aif;*.aiff");
        std::sort (files.begin(), files.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });

        std::vector<KickResult> results ((size_t) files.size());
        std::atomic<int> next { 0 };
        std::vector<std::thread> workers;
        const int threads = (int) juce::jlimit (1u, 4u, std::thread::hardware_concurrency());

        for (int w = 0; w < threads; ++w)
            workers.emplace_back ([&]
            {
                juce::AudioFormatManager own;
                own.registerBasicFormats();
                for (int i; (i = next++) < files.size();)
                    results[(size_t) i] = evaluate (files[i], own);
            });

        for (auto& w : workers)
            w.join();

        Tally t;
        for (const auto& k : results)
        {
            t.add (k);
            if (detail)
                printDetail (k);
        }

        const bool isInstalled = folder.getFileName() == "DOV Presets";
        const auto name = isInstalled ? juce::String ("installed kicks") : folder.getFileName();
        printRow (name + " (" + juce::String (t.kicks) + ")", t);

        if (isInstalled)
            installed.emplace_back (name, t);
        else
        {
            recorded.add (t);
            ++recordedFolders;
            recordedKicks.insert (recordedKicks.end(), results.begin(), results.end());
            recordedFiles.addArray (files);
        }
    }

    if (recordedFolders > 1)
        printRow ("recorded kicks, all (" + juce::String (recorded.kicks) + ")", recorded);

    // A soundfont plays one sample at every velocity and kits share samples: each recording
    // once, by its first file, so that none counts sixteen times over.
    if (! recordedKicks.empty())
    {
        const auto recordingOf = recordingOfFiles (recordedFiles);
        std::vector<bool> seen (recordingOf.size(), false);
        Tally once;
        for (size_t i = 0; i < recordedKicks.size(); ++i)
        {
            const int r = recordingOf[i];
            if (r < 0 || ! seen[(size_t) r])
            {
                if (r >= 0)
                    seen[(size_t) r] = true;
                once.add (recordedKicks[i]);
            }
        }

        if (once.kicks < recorded.kicks)
            printRow ("recorded kicks, each recording once (" + juce::String (once.kicks) + ")", once);
    }

    std::printf ("\nTuned to a track key a fourth above the kick's own note, played and heard again: on the key within 15 cents\n");
    for (const auto& [name, t] : installed)
        std::printf ("  %s: %d of %d (not marked approximate: %d of %d)\n", name.toRawUTF8(), t.tunedOnKey, t.tuned,
                     t.tunedConfidentOnKey, t.tunedConfident);
    std::printf ("  recorded kicks: %d of %d (not marked approximate: %d of %d)\n", recorded.tunedOnKey, recorded.tuned,
                 recorded.tunedConfidentOnKey, recorded.tunedConfident);

    for (const auto& [name, t] : installed)
        std::printf ("\n%s on their notes: %d of %d read as their named note, %d within 15 cents of it\n", name.toRawUTF8(),
                     t.onNote, t.named, t.onNote15);

    return 0;
}
} // namespace ozm::eval

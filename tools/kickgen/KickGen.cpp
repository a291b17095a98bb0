// Synthesises DOV's installed kicks at build time, so the product ships with sounds that are
// entirely its own. Every kick comes from the design tables below and a seeded noise source,
// so the same binary always writes byte-identical files.
//
//   dov_kickgen <output folder> <manifest file>
//       writes every kick into the output folder and a manifest (file, character, MIDI note,
//       format and the measured figures) that the tests read.
//   dov_kickgen --mirror <kicks folder> <folder>...
//       keeps a copy of the kicks folder inside each folder, which is where the built plug-in
//       bundle and app look for it.

#include "KickMeasure.h"
#include "keys/KeyDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** How one style of kick is built. A body (a sine whose pitch falls in two stages, then
    saturated), a beater click (a band-limited impulse), a noise click, and on some a short
    tail of filtered room noise. Levels are relative to the body. */
struct Character
{
    const char* name;
    double startRatio;   // body pitch at the very start, as a multiple of the note
    double fastMs;       // first stage: the fast drop...
    double midRatio;     // ...down to this multiple
    double settleMs;     // second stage: the slow settle onto the note
    double attackMs;     // body fade-in; longer is softer
    double kneeMs;       // the body falls slowly to here...
    double kneeDb;       // ...by this much, then fast...
    double fall60Ms;     // ...to 60 dB down here
    double drive;        // tanh drive on the body; adds the 3rd harmonic
    double asymmetry;    // offset into the drive's curve; adds the 2nd harmonic
    double beater;       // beater click level
    double beaterHz;     // its bandwidth
    double noise;        // noise click level
    double noiseHz;      // its low-pass
    double noiseMs;      // its decay time constant
    double room;         // room tail level (0: none)
    double roomHz;       // its band centre
    double roomMs;       // its decay time constant
};

// In each row: name; startRatio fastMs midRatio settleMs; attackMs kneeMs kneeDb fall60Ms;
// drive asymmetry; beater beaterHz; noise noiseHz noiseMs; room roomHz roomMs.

// Deep house: round and long, soft attack, little drive, a warm room.
const Character deepHouse { "Deep House", 3.5, 14, 1.25, 70, 2.0, 200, -6, 700, 0.9, 0.10, 0.10, 1800, 0.06, 2500, 3.0, 0.020, 500, 60 };
// Classic house: the drum-machine kick with its bright noise click and a medium decay.
const Character classicHouse { "Classic House", 4.0, 10, 1.30, 50, 0.6, 180, -6, 480, 1.6, 0.15, 0.30, 3500, 0.60, 7000, 2.5, 0.000, 0, 0 };
// Tech house: tight and punchy, a hard beater, short.
const Character techHouse { "Tech House", 5.0, 8, 1.30, 35, 0.4, 140, -4, 320, 2.2, 0.25, 0.60, 5000, 0.40, 6000, 1.5, 0.000, 0, 0 };
// Garage: snappy and short, a crisp noise snap on top.
const Character garage { "Garage", 5.0, 12, 1.25, 30, 0.4, 120, -4, 260, 1.8, 0.30, 0.35, 4500, 0.70, 9000, 1.5, 0.000, 0, 0 };
// Minimal: very short, mostly click.
const Character minimal { "Minimal", 5.0, 12, 1.20, 20, 0.3, 100, -4, 190, 1.5, 0.20, 1.00, 6500, 0.70, 10000, 1.5, 0.000, 0, 0 };
// Techno: driven and long, with a dark room behind it.
const Character techno { "Techno", 5.0, 12, 1.35, 60, 0.4, 220, -6, 820, 3.5, 0.35, 0.35, 3000, 0.25, 4000, 2.0, 0.030, 350, 90 };
// Peak time: distorted and bright.
const Character peakTime { "Peak Time", 6.5, 14, 1.40, 50, 0.3, 160, -7, 520, 7.0, 0.45, 1.00, 5500, 0.90, 10000, 2.5, 0.015, 800, 40 };
// Sub: the long sine boom of the analogue machines, a small pitch drop.
const Character sub808 { "Sub 808", 1.6, 12, 1.08, 60, 1.0, 350, -6, 1150, 0.5, 0.05, 0.10, 2500, 0.00, 3000, 1.0, 0.000, 0, 0 };

/** One kick: its character and the turns that make it itself. */
struct KickDesign
{
    const Character* character;
    const char* name;
    int note;            // MIDI note the body settles on (33 = A1, 55 Hz)
    double sampleRate;
    int channels;        // 2 only where the click is wider than the body
    double decay;        // scales the fall time
    double tone;         // scales the drive
    double punch;        // scales the start pitch's distance from the note
    double click;        // scales the clicks
};

// Notes stay between B0 and F2: a kick much below 31 Hz carries little but rumble on most
// systems and no longer reads as a key. Each character spreads its notes over the keys most
// house and techno tracks sit in.
const KickDesign kicks[] = {
    { &deepHouse, "Velvet",      29, 48000.0, 1, 1.00, 1.0, 1.00, 1.0 },
    { &deepHouse, "Suede",       31, 44100.0, 2, 1.15, 0.8, 0.90, 0.8 },
    { &deepHouse, "Lagoon",      33, 48000.0, 1, 0.90, 1.2, 1.10, 1.1 },
    { &deepHouse, "Ember",       34, 48000.0, 1, 1.25, 1.4, 0.95, 0.7 },
    { &deepHouse, "Drift",       36, 48000.0, 2, 0.85, 0.9, 1.05, 1.2 },
    { &deepHouse, "Moss",        27, 48000.0, 1, 1.30, 0.7, 0.85, 0.9 },
    { &deepHouse, "Haze",        30, 44100.0, 1, 1.05, 1.5, 1.15, 1.0 },
    { &deepHouse, "Cocoa",       35, 48000.0, 1, 0.95, 1.1, 1.00, 1.3 },

    { &classicHouse, "Jack",     31, 48000.0, 2, 1.00, 1.0, 1.00, 1.0 },
    { &classicHouse, "Loft",     33, 48000.0, 1, 1.10, 0.9, 0.95, 0.9 },
    { &classicHouse, "Garden",   34, 44100.0, 1, 0.90, 1.2, 1.05, 1.1 },
    { &classicHouse, "Chicago",  36, 48000.0, 2, 0.95, 1.3, 1.10, 1.2 },
    { &classicHouse, "Strobe",   38, 48000.0, 1, 0.85, 1.0, 1.00, 1.3 },
    { &classicHouse, "Parlour",  29, 48000.0, 1, 1.20, 0.8, 0.90, 0.8 },
    { &classicHouse, "Rhythm",   32, 44100.0, 2, 1.05, 1.1, 1.15, 1.0 },
    { &classicHouse, "Vinyl",    37, 48000.0, 1, 1.00, 1.4, 0.95, 0.9 },

    { &techHouse, "Snap",        33, 48000.0, 1, 1.00, 1.0, 1.00, 1.0 },
    { &techHouse, "Rubber",      35, 48000.0, 1, 1.15, 0.9, 1.10, 0.8 },
    { &techHouse, "Bounce",      36, 44100.0, 1, 0.90, 1.2, 0.95, 1.1 },
    { &techHouse, "Groove",      38, 48000.0, 1, 1.05, 1.1, 1.05, 0.9 },
    { &techHouse, "Tight",       40, 48000.0, 1, 0.80, 1.3, 1.00, 1.2 },
    { &techHouse, "Pressure",    30, 48000.0, 1, 1.20, 1.0, 1.15, 1.0 },
    { &techHouse, "Shuffle",     32, 44100.0, 1, 1.00, 0.8, 0.90, 1.3 },
    { &techHouse, "Knock",       39, 48000.0, 1, 0.90, 1.4, 1.05, 1.1 },

    { &garage, "Skip",           34, 48000.0, 1, 1.00, 1.0, 1.00, 1.0 },
    { &garage, "Shuffle Step",   36, 48000.0, 2, 1.10, 0.9, 1.10, 0.9 },
    { &garage, "Two Step",       38, 44100.0, 1, 0.90, 1.1, 0.95, 1.1 },
    { &garage, "Pirate",         39, 48000.0, 1, 1.05, 1.3, 1.05, 1.2 },
    { &garage, "Crisp",          41, 48000.0, 1, 0.85, 1.0, 1.00, 1.3 },
    { &garage, "Speed",          35, 48000.0, 1, 1.15, 1.2, 1.15, 0.8 },
    { &garage, "Bumpy",          37, 44100.0, 1, 1.00, 0.8, 0.90, 1.0 },
    { &garage, "Dubplate",       40, 48000.0, 2, 0.95, 1.1, 1.00, 1.1 },

    { &minimal, "Tick",          36, 48000.0, 1, 1.00, 1.0, 1.00, 1.0 },
    { &minimal, "Dot",           38, 48000.0, 1, 1.10, 0.9, 1.10, 0.9 },
    { &minimal, "Blip",          40, 44100.0, 1, 0.95, 1.2, 0.95, 1.2 },
    { &minimal, "Click",         41, 48000.0, 1, 1.05, 1.0, 1.00, 1.3 },
    { &minimal, "Pebble",        37, 48000.0, 1, 1.15, 1.1, 1.05, 0.8 },
    { &minimal, "Pin",           39, 44100.0, 1, 0.90, 1.3, 1.15, 1.1 },
    { &minimal, "Micro",         35, 48000.0, 1, 1.20, 0.8, 0.90, 1.0 },
    { &minimal, "Dry",           34, 48000.0, 1, 1.10, 1.4, 1.00, 0.9 },

    { &techno, "Forge",          29, 48000.0, 1, 1.00, 1.0, 1.00, 1.0 },
    { &techno, "Bunker",         26, 48000.0, 2, 1.15, 1.1, 0.95, 0.9 },
    { &techno, "Concrete",       31, 44100.0, 1, 0.90, 1.2, 1.05, 1.1 },
    { &techno, "Steel",          33, 48000.0, 1, 0.95, 1.3, 1.10, 1.2 },
    { &techno, "Rumble",         24, 48000.0, 1, 1.20, 0.9, 0.90, 0.8 },
    { &techno, "Tunnel",         28, 48000.0, 2, 1.10, 0.8, 1.00, 1.0 },
    { &techno, "Engine",         30, 44100.0, 1, 1.05, 1.4, 1.15, 0.9 },
    { &techno, "Basement",       25, 48000.0, 1, 1.00, 1.1, 1.00, 1.1 },

    { &peakTime, "Hammer",       31, 48000.0, 1, 1.00, 1.0, 1.00, 1.0 },
    { &peakTime, "Anvil",        33, 48000.0, 2, 0.90, 1.2, 1.10, 1.1 },
    { &peakTime, "Rave",         36, 44100.0, 1, 0.95, 1.1, 1.05, 1.2 },
    { &peakTime, "Blaze",        34, 48000.0, 1, 1.10, 1.3, 0.95, 0.9 },
    { &peakTime, "Siren",        38, 48000.0, 1, 0.85, 0.9, 1.15, 1.3 },
    { &peakTime, "Warehouse",    29, 48000.0, 2, 1.15, 1.0, 1.00, 0.8 },
    { &peakTime, "Stomp",        32, 44100.0, 1, 1.05, 1.4, 0.90, 1.0 },
    { &peakTime, "Strike",       35, 48000.0, 1, 0.95, 0.8, 1.05, 1.1 },

    { &sub808, "Boom",           24, 48000.0, 1, 1.00, 1.0, 1.00, 1.0 },
    { &sub808, "Abyss",          23, 48000.0, 1, 1.10, 0.8, 0.90, 0.8 },
    { &sub808, "Depth",          26, 44100.0, 1, 0.95, 1.3, 1.10, 1.1 },
    { &sub808, "Thunder",        28, 48000.0, 1, 1.05, 1.6, 1.05, 1.2 },
    { &sub808, "Low End",        25, 48000.0, 1, 1.10, 1.0, 0.95, 1.0 },
    { &sub808, "Quake",          27, 48000.0, 1, 0.90, 1.4, 1.15, 0.9 },
    { &sub808, "Bloom",          30, 44100.0, 1, 1.00, 0.9, 1.00, 1.3 },
    { &sub808, "Floor",          32, 48000.0, 1, 0.85, 1.2, 1.05, 1.0 },
};

constexpr int bitsPerSample = 24;

// Every kick is matched to this highest momentary loudness, so browsing never jumps in level.
constexpr double targetLufs = -13.0;
// True-peak ceiling, with room for the 24-bit rounding and the oversampler's estimate.
constexpr double truePeakCeilingDb = -1.1;

// The tests allow 3 cents; the generator keeps a margin for the 24-bit rounding.
constexpr double tuningMarginCents = 2.5;
constexpr int maxTuningSteps = 12;

const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

juce::String noteName (int note)
{
    return juce::String (noteNames[note % 12]) + juce::String (note / 12 - 1);
}

juce::String fileNameOf (const KickDesign& k)
{
    return juce::String (k.character->name) + " - " + k.name + " " + noteName (k.note) + ".wav";
}

/** 1 at x = 0 falling to exactly 0 at x = 1, steep at first like an analogue envelope. */
double landing (double x, double steepness)
{
    if (x >= 1.0)
        return 0.0;

    return (std::exp (-steepness * x) - std::exp (-steepness)) / (1.0 - std::exp (-steepness));
}

/** Smooth 0..1 ramp, for fades that must not click. */
double raisedCosine (double x)
{
    x = juce::jlimit (0.0, 1.0, x);
    return 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * x);
}

juce::AudioBuffer<float> synthesise (const KickDesign& k, int index)
{
    const auto& c = *k.character;
    const double sr = k.sampleRate;
    const double f0 = kickmeasure::noteHz (k.note);
    // Two decay rates: slow while the key is heard, so every cycle there is nearly the same
    // height (a body that dies within a few cycles has no clear pitch), then fast.
    const double knee = c.kneeMs * k.decay / 1000.0;
    const double fall = c.fall60Ms * k.decay / 1000.0;
    const double slowRate = -c.kneeDb / 20.0 * std::log (10.0) / knee;        // nepers per second
    const double fastRate = (60.0 + c.kneeDb) / 20.0 * std::log (10.0) / (fall - knee);
    const double bend = 0.5 * knee; // the rate changes smoothly: a sudden change reads as a pitch bump
    double logEnv = 0.0;
    const double length = knee + 1.25 * (fall - knee);
    const double fade = 0.3 * (length - knee);
    const int n = (int) std::lround (length * sr);

    // Two-stage pitch: octaves above the note, a fast drop to midRatio and a slow settle that
    // lands exactly on the note.
    const double startRatio = 1.0 + (c.startRatio - 1.0) * k.punch;
    const double settleOctaves = std::log2 (c.midRatio);
    const double fastOctaves = std::max (0.0, std::log2 (startRatio) - settleOctaves);
    const double drive = c.drive * k.tone;
    const double norm = std::tanh (drive + c.asymmetry) - std::tanh (c.asymmetry);

    std::vector<double> body ((size_t) n);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sr;
        double env = raisedCosine (t / (c.attackMs / 1000.0));

        env *= std::exp (logEnv);
        logEnv -= (slowRate + (fastRate - slowRate) * raisedCosine ((t - knee + 0.5 * bend) / bend)) / sr;

        env *= raisedCosine ((length - t) / fade);

        const double v = env * std::sin (phase);

        // Drive after the envelope: the loud start is dirtier than the tail, as with a real
        // saturator. The offset makes the curve lopsided (even harmonics) yet keeps 0 at 0.
        body[(size_t) i] = drive > 0.05 ? (std::tanh (drive * v + c.asymmetry) - std::tanh (c.asymmetry)) / norm : v;

        const double octaves = fastOctaves * landing (t / (c.fastMs / 1000.0), 5.0)
                             + settleOctaves * landing (t / (c.settleMs / 1000.0), 3.0);
        phase += twoPi * f0 * std::exp2 (octaves) / sr;

        if (phase > twoPi)
            phase -= twoPi;
    }

    // The lopsided drive leaves an offset that follows the envelope: below hearing, but it
    // would eat headroom and move the crossings of one side of the wave.
    {
        juce::IIRFilter highPass;
        highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (sr, 15.0));

        for (auto& v : body)
            v = highPass.processSingleSampleRaw ((float) v);
    }

    // Beater: a derivative of a Gaussian, a band-limited impulse with no DC.
    const double sigma = 1.0 / (twoPi * c.beaterHz);
    const double beaterCentre = 4.0 * sigma;
    const double beaterPeak = std::exp (-0.5);

    juce::Random random (0x5eed0000 + index * 7919);
    const int clickLength = std::min (n, (int) std::lround ((8.0 * c.noiseMs + 2.0) / 1000.0 * sr));
    const int roomLength = c.room > 0.0 ? std::min (n, (int) std::lround ((8.0 * c.roomMs + 5.0) / 1000.0 * sr)) : 0;

    // Mid noise is shared, side noise is added with opposite signs: only the clicks and the
    // room are wide on a stereo kick, the body stays mono.
    auto noise = [&random] (int count)
    {
        std::vector<double> v ((size_t) count);

        for (auto& s : v)
            s = 2.0 * random.nextDouble() - 1.0;

        return v;
    };

    const auto clickMid = noise (clickLength), clickSide = noise (clickLength);
    const auto roomMid = noise (roomLength), roomSide = noise (roomLength);

    juce::AudioBuffer<float> out (k.channels, n);

    for (int ch = 0; ch < k.channels; ++ch)
    {
        const double width = k.channels > 1 ? (ch == 0 ? 0.7 : -0.7) : 0.0;
        juce::IIRFilter clickLow, clickHigh, roomBand;
        clickLow.setCoefficients (juce::IIRCoefficients::makeLowPass (sr, std::min (c.noiseHz, 0.45 * sr)));
        clickHigh.setCoefficients (juce::IIRCoefficients::makeHighPass (sr, 400.0));

        if (roomLength > 0)
            roomBand.setCoefficients (juce::IIRCoefficients::makeBandPass (sr, c.roomHz, 0.9));

        auto* dst = out.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
        {
            const double t = i / sr;
            double v = body[(size_t) i];

            const double b = (t - beaterCentre) / sigma;
            v -= c.beater * k.click * b * std::exp (-0.5 * b * b) / beaterPeak;

            if (i < clickLength)
            {
                const double env = raisedCosine (t / 0.0002) * std::exp (-t / (c.noiseMs / 1000.0))
                                 * raisedCosine ((clickLength - i) / (0.3 * clickLength));
                const auto filtered = clickHigh.processSingleSampleRaw (
                    clickLow.processSingleSampleRaw ((float) (clickMid[(size_t) i] + width * clickSide[(size_t) i])));
                v += c.noise * k.click * env * filtered;
            }

            if (i < roomLength)
            {
                const double env = raisedCosine (t / 0.004) * std::exp (-t / (c.roomMs / 1000.0))
                                 * raisedCosine ((roomLength - i) / (0.3 * roomLength));
                v += c.room * env * roomBand.processSingleSampleRaw ((float) (roomMid[(size_t) i] + width * roomSide[(size_t) i]));
            }

            // The body ends at zero already; this takes the filters' own tails along.
            dst[i] = (float) (v * raisedCosine ((n - 1 - i) / sr / 0.015));
        }
    }

    // What offset is left (the high-pass's own tail, cut by the fade) goes as a bump far below
    // hearing that ends at zero at both ends.
    for (int ch = 0; ch < k.channels; ++ch)
    {
        auto* dst = out.getWritePointer (ch);
        double sum = 0.0, windowSum = 0.0;

        for (int i = 0; i < n; ++i)
        {
            sum += dst[i];
            windowSum += raisedCosine (2.0 * i / (n - 1)) * raisedCosine (2.0 * (n - 1 - i) / (n - 1));
        }

        for (int i = 0; i < n; ++i)
            dst[i] -= (float) (sum / windowSum * raisedCosine (2.0 * i / (n - 1)) * raisedCosine (2.0 * (n - 1 - i) / (n - 1)));
    }

    return out;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (! file.deleteFile())
        return false;

    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bitsPerSample, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now

    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** What the listener gets: the written file read back, 24-bit rounding included. */
juce::AudioBuffer<float> readBack (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;

    if (reader != nullptr)
    {
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    }

    return audio;
}

/** The key detector starts at the kick's highest sample, so where two samples are nearly as
    high, a change far below hearing (another editor's rounding, a trim) moves where it looks.
    A kick only counts as in tune when it stays so with a few such changes: the file's own
    reading is then no lucky one. */
bool detectorIsSteady (const juce::AudioBuffer<float>& audio, double sampleRate, int note)
{
    const float lsb = 1.0f / (float) (1 << (bitsPerSample - 1));

    for (int seed = 1; seed <= 3; ++seed)
    {
        auto nudged = audio;
        juce::Random random (seed);

        for (int ch = 0; ch < nudged.getNumChannels(); ++ch)
            for (int i = 0; i < nudged.getNumSamples(); ++i)
                nudged.setSample (ch, i, nudged.getSample (ch, i) + lsb * (random.nextFloat() - 0.5f));

        const auto key = ozm::KeyDetector::detect (nudged, sampleRate);

        if (! key.valid || std::abs (kickmeasure::centsFrom (note, key.hz)) > tuningMarginCents)
            return false;
    }

    return true;
}

bool isKickFile (const juce::File& f)
{
    return f.hasFileExtension (".wav");
}

int fail (const juce::String& message)
{
    std::cerr << "dov_kickgen: " << message << std::endl;
    return 1;
}

juce::String figure (double v, int decimals)
{
    return juce::String (v, decimals);
}

int generate (const juce::File& folder, const juce::File& manifest)
{
    if (! folder.createDirectory())
        return fail ("cannot create " + folder.getFullPathName());

    // Kicks that left the table must not linger in the folder.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (isKickFile (f) && ! f.deleteFile())
            return fail ("cannot remove " + f.getFullPathName());

    juce::String list;
    list << "# DOV installed kicks, one per line, tab-separated:\n"
         << "# file, character, MIDI note, sample rate, channels, bits, length ms,\n"
         << "# key detector cents, fundamental's phase cents, pitch at 2 ms (x fundamental), 2nd+3rd harmonic dB,\n"
         << "# energy above 2 kHz in the first 10 ms dB, fall of 60 dB ms, max momentary LUFS, true peak dBFS\n";
    int index = 0;
    juce::StringArray designErrors;

    for (const auto& design : kicks)
    {
        const auto name = fileNameOf (design);

        // Where a body dies fast, the key detector's frames can catch it at a moment that reads
        // a few cents sharp. The decay is then stretched a little, a step at a time, until the
        // detector and the fundamental's phase both hear the note.
        auto k = design;
        const auto file = folder.getChildFile (name);
        juce::AudioBuffer<float> written;
        bool inTune = false;
        double detectorCents = 0.0, phaseCents = 0.0;

        for (int step = 0; step < maxTuningSteps && ! inTune; ++step)
        {
            k.decay = design.decay * (1.0 + 0.03 * step);
            auto audio = synthesise (k, index);

            // Loudness is matched on the kick as designed; the ceiling is a design limit, not a
            // limiter, so a kick that cannot reach the target without clipping is an error.
            const auto level = kickmeasure::measureLevel (audio, k.sampleRate);
            audio.applyGain ((float) juce::Decibels::decibelsToGain (targetLufs - level.maxMomentaryLufs));

            // Judged on the file as written, 24-bit rounding included.
            if (! writeWav (file, audio, k.sampleRate))
                return fail ("cannot write " + file.getFullPathName());

            written = readBack (file);
            const auto key = ozm::KeyDetector::detect (written, k.sampleRate);
            const bool steady = detectorIsSteady (written, k.sampleRate, k.note);
            const double phaseHz = kickmeasure::fundamentalHz (written, k.sampleRate, kickmeasure::noteHz (k.note));
            detectorCents = key.valid ? kickmeasure::centsFrom (k.note, key.hz) : 1.0e6;
            phaseCents = phaseHz > 0.0 ? kickmeasure::centsFrom (k.note, phaseHz) : 1.0e6;
            inTune = steady && std::abs (detectorCents) <= tuningMarginCents && std::abs (phaseCents) <= tuningMarginCents;
        }

        ++index;
        const auto f = kickmeasure::measure (written, k.sampleRate, k.note);

        if (! inTune)
            designErrors.add (name + " does not settle on its note: the key detector reads " + juce::String (detectorCents, 2)
                              + " cents, the fundamental's phase " + juce::String (phaseCents, 2));

        const double lengthMs = 1000.0 * written.getNumSamples() / k.sampleRate;

        if (lengthMs < 120.0 || lengthMs > 1600.0)
            designErrors.add (name + " lasts " + juce::String (lengthMs, 1) + " ms");

        if (kickmeasure::dcOffset (written) >= 0.5e-4 || kickmeasure::endDb (written, k.sampleRate) >= -75.0)
            designErrors.add (name + " has an offset or does not end in silence");

        if (f.level.truePeakDb > truePeakCeilingDb)
            designErrors.add (name + " peaks at " + juce::String (f.level.truePeakDb, 2) + " dBFS at the target loudness");

        list << name << '\t' << k.character->name << '\t' << k.note << '\t' << (int) k.sampleRate << '\t'
             << k.channels << '\t' << bitsPerSample << '\t'
             << figure (1000.0 * written.getNumSamples() / k.sampleRate, 1) << '\t'
             << figure (f.detectorCents, 2) << '\t' << figure (f.phaseCents, 2) << '\t'
             << figure (f.pitchRatio, 2) << '\t' << figure (f.harmonicsDb, 1) << '\t'
             << figure (f.brightnessDb, 1) << '\t' << figure (f.fall60Ms, 0) << '\t'
             << figure (f.level.maxMomentaryLufs, 2) << '\t' << figure (f.level.truePeakDb, 2) << '\n';
    }

    // Reported all at once, after the rest was written, so one run shows every design to revisit.
    if (! designErrors.isEmpty())
        return fail (designErrors.joinIntoString ("\n"));

    if (! manifest.replaceWithText (list, false, false, "\n"))
        return fail ("cannot write " + manifest.getFullPathName());

    return 0;
}

/** Makes destination/<source's name> hold exactly source's kicks. */
int mirror (const juce::File& source, const juce::File& destination)
{
    const auto target = destination.getChildFile (source.getFileName());

    if (! target.createDirectory())
        return fail ("cannot create " + target.getFullPathName());

    for (const auto& f : target.findChildFiles (juce::File::findFiles, false, "*"))
        if (isKickFile (f) && ! source.getChildFile (f.getFileName()).existsAsFile() && ! f.deleteFile())
            return fail ("cannot remove " + f.getFullPathName());

    for (const auto& f : source.findChildFiles (juce::File::findFiles, false, "*"))
    {
        const auto copy = target.getChildFile (f.getFileName());

        if (isKickFile (f) && ! copy.hasIdenticalContentTo (f) && ! f.copyFileTo (copy))
            return fail ("cannot copy to " + copy.getFullPathName());
    }

    return 0;
}

juce::File absolute (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() >= 3 && args[0] == "--mirror")
    {
        const auto source = absolute (args[1]);

        if (! source.isDirectory())
            return fail (source.getFullPathName() + " is not a folder");

        for (int i = 2; i < args.size(); ++i)
            if (const int rc = mirror (source, absolute (args[i])); rc != 0)
                return rc;

        return 0;
    }

    if (args.size() == 2 && ! args[0].startsWith ("-"))
        return generate (absolute (args[0]), absolute (args[1]));

    std::cerr << "usage: dov_kickgen <output folder> <manifest file>\n"
                 "       dov_kickgen --mirror <kicks folder> <folder>...\n";
    return 2;
}

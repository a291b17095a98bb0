// Synthesises DOV's installed kicks at build time, so the product ships with sounds that are
// entirely its own. Every kick comes from the fixed table below and a seeded noise source, so
// the same binary always writes byte-identical files.
//
//   dov_kickgen <output folder> <manifest file>
//       writes every kick into the output folder and a manifest (file, MIDI note, rate,
//       channels, bits, length) that the tests read to know which note each kick is in.
//   dov_kickgen --mirror <kicks folder> <folder>...
//       keeps a copy of the kicks folder inside each folder, which is where the built plug-in
//       bundle and app look for it.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

struct KickDesign
{
    const char* fileName;
    int note;            // MIDI note the body settles on (33 = A1, 55 Hz)
    double sampleRate;
    int channels;
    double lengthMs;     // length of the file; the last part fades to silence
    double holdMs;       // full level before the decay starts
    double tailDb;       // level the exponential decay would reach at the end, before the fade
    double sweepRatio;   // start pitch as a multiple of the fundamental
    double sweepMs;      // time the sweep takes to land on the fundamental
    double drive;        // tanh drive on the body; 0 leaves a pure sine
    double click;        // transient level relative to the body
    double clickHz;      // centre of the transient's noise and tone
};

// Names follow the habits of sample-pack authors on purpose: pack prefixes, take numbers,
// keys in brackets or trailing, upper-case extensions, "one shot" words and " - " labels.
// Notes stay between B0 and F2: a kick much below 31 Hz carries little but rumble on most
// systems and no longer reads as a key.
const KickDesign kicks[] = {
    //  file                            note  rate    ch  len  hold  tail ratio sweep drive click clickHz
    { "Bass-Drum_09.wav",               29, 44100.0, 1, 480, 35, -55, 4.0, 35, 1.5, 0.50, 3000 },
    { "BD12_Rumble.wav",                31, 44100.0, 2, 850, 30, -45, 5.0, 45, 3.0, 0.40, 2200 },
    { "DOV_Kick_Deep_A1.wav",           33, 44100.0, 1, 700, 30, -50, 4.0, 40, 1.2, 0.35, 2500 },
    { "DOV_Kick_Warm_B1.wav",           35, 44100.0, 1, 600, 40, -55, 3.5, 40, 0.8, 0.25, 1800 },
    { "kick 03 - punchy (F#1).wav",     30, 44100.0, 1, 380, 40, -50, 5.0, 25, 2.0, 0.80, 3500 },
    { "TECHNO KICK 12 Dm.wav",          38, 48000.0, 2, 420, 30, -60, 6.0, 30, 4.0, 0.60, 4000 },
    { "HouseKick_Round-G1.wav",         31, 44100.0, 1, 520, 50, -55, 3.0, 50, 0.6, 0.25, 2000 },
    { "Kick 1.wav",                     28, 44100.0, 1, 560, 30, -55, 4.5, 40, 1.5, 0.45, 2800 },
    { "Kick 2.wav",                     36, 44100.0, 1, 320, 30, -55, 4.0, 25, 2.0, 0.70, 3200 },
    { "Kick 10.wav",                    32, 44100.0, 1, 650, 30, -52, 4.0, 35, 1.8, 0.45, 2600 },
    { "OZM_Sub_Kick_4.wav",             24, 44100.0, 1, 900, 60, -48, 3.5, 60, 1.0, 0.20, 1500 },
    { "K7.wav",                         34, 44100.0, 1, 300, 35, -50, 5.0, 22, 2.5, 0.70, 4500 },
    { "Techno - Hard Kick 5.wav",       40, 48000.0, 1, 300, 30, -55, 5.5, 25, 5.0, 0.80, 4000 },
    { "Kick_One_Shot.wav",              27, 44100.0, 2, 600, 35, -55, 4.0, 45, 1.8, 0.45, 2400 },
    { "Sub.Kick.Long.wav",              23, 44100.0, 1, 900, 70, -45, 3.0, 60, 0.8, 0.20, 1500 },
    { "kick_tight_C#2.wav",             37, 44100.0, 1, 150, 30, -35, 4.0, 20, 2.0, 0.60, 5000 },
    { "Minimal - Kick.wav",             39, 44100.0, 1, 180, 30, -40, 4.5, 20, 1.5, 0.60, 4200 },
    { "KICK_ROLLER_C2.WAV",             36, 48000.0, 1, 400, 25, -60, 4.5, 30, 3.5, 0.55, 3000 },
    { "Dark Oneshot.wav",               26, 44100.0, 2, 750, 45, -50, 4.0, 50, 2.5, 0.35, 1800 },
    { "House_Kick_OneShot_8.wav",       33, 48000.0, 2, 480, 40, -55, 4.0, 35, 1.2, 0.50, 3000 },
    { "Industrial_Kick-F2.wav",         41, 44100.0, 1, 220, 25, -50, 6.0, 20, 6.0, 0.80, 5000 },
    { "Deep_Kick_0.wav",                25, 44100.0, 1, 800, 50, -48, 3.5, 55, 1.0, 0.25, 2000 },
    { "Peak Time - Kick 14.wav",        29, 48000.0, 2, 550, 35, -55, 5.0, 35, 3.0, 0.60, 3500 },
    { "Hard__Kick 11.wav",              30, 48000.0, 2, 450, 30, -55, 5.5, 30, 4.0, 0.70, 3800 },
};

constexpr int bitsPerSample = 24;
const float peakLevel = juce::Decibels::decibelsToGain (-1.0f);

double noteHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

/** Time constant of the body's exponential decay, in seconds. */
double decaySeconds (const KickDesign& k)
{
    return (k.lengthMs - k.holdMs) / 1000.0 / (-k.tailDb / 20.0 * std::log (10.0));
}

/** A body that dies away within a few of its own cycles no longer has a clear pitch: pitch
    trackers, ours included, read such a kick sharp. Keeping the decay rate below half the
    fundamental holds that error to about ten cents. */
bool decaysSlowlyEnoughToHaveAKey (const KickDesign& k)
{
    return 1.0 / decaySeconds (k) <= 0.5 * noteHz (k.note);
}

/** Octaves above the fundamental at x = t / sweep time: falls fast at first, like an analogue
    pitch envelope, but lands exactly on 0 at x = 1 so the body is in tune from there on. */
double sweepShape (double x)
{
    if (x >= 1.0)
        return 0.0;

    constexpr double k = 4.0;
    return (std::exp (-k * x) - std::exp (-k)) / (1.0 - std::exp (-k));
}

/** Smooth 0..1 ramp, for fades that must not click. */
double raisedCosine (double x)
{
    x = juce::jlimit (0.0, 1.0, x);
    return 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * x);
}

juce::AudioBuffer<float> synthesise (const KickDesign& k, int index)
{
    const double sr = k.sampleRate;
    const int n = (int) std::lround (k.lengthMs * sr / 1000.0);
    const double f0 = noteHz (k.note);
    const double hold = k.holdMs / 1000.0;
    const double length = k.lengthMs / 1000.0;
    const double decay = decaySeconds (k);
    const double fade = std::max (0.04, 0.25 * (length - hold));
    const double sweep = k.sweepMs / 1000.0;
    const double sweepOctaves = std::log2 (k.sweepRatio);

    // Body: one sine, identical in every channel so the low end stays mono.
    std::vector<double> body ((size_t) n);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sr;
        const double attack = raisedCosine (t / 0.0004);
        double env = 1.0;

        if (t > hold)
            env = std::exp (-(t - hold) / decay) * raisedCosine ((length - t) / fade);

        double v = attack * env * std::sin (phase);

        // Drive after the envelope: the loud start is dirtier than the tail, as with a real
        // saturator, and the tail still fades to nothing.
        if (k.drive > 0.0)
            v = std::tanh (k.drive * v) / std::tanh (k.drive);

        body[(size_t) i] = v;
        phase += twoPi * f0 * std::exp2 (sweepOctaves * sweepShape (t / sweep)) / sr;

        if (phase > twoPi)
            phase -= twoPi;
    }

    // Transient: a few milliseconds of high-passed noise over a short tone that drops fast
    // (the "knock"). Stereo kicks get a slightly different noise on each side, which widens
    // only the click; the body stays mono.
    const int clickLength = std::min (n, (int) std::lround (0.012 * sr));
    std::vector<double> knock ((size_t) clickLength);
    double knockPhase = 0.0;

    for (int i = 0; i < clickLength; ++i)
    {
        const double t = i / sr;
        knock[(size_t) i] = std::sin (knockPhase) * std::exp (-t / 0.0015);
        knockPhase += twoPi * k.clickHz * (0.12 + 0.38 * std::exp (-t / 0.001)) / sr;
    }

    juce::Random random (0x5eed0000 + index * 7919);
    std::vector<double> mid ((size_t) clickLength), side ((size_t) clickLength);

    for (int i = 0; i < clickLength; ++i)
    {
        mid[(size_t) i] = 2.0 * random.nextDouble() - 1.0;
        side[(size_t) i] = 2.0 * random.nextDouble() - 1.0;
    }

    const auto highPass = juce::IIRCoefficients::makeHighPass (sr, k.clickHz, 0.8);
    juce::AudioBuffer<float> out (k.channels, n);

    for (int ch = 0; ch < k.channels; ++ch)
    {
        juce::IIRFilter filter;
        filter.setCoefficients (highPass);
        const double width = k.channels > 1 ? (ch == 0 ? 0.4 : -0.4) : 0.0;

        // DC blocker around 8 Hz: the first half cycles of the sweep leave an offset otherwise.
        const double r = std::exp (-twoPi * 8.0 / sr);
        double lastIn = 0.0, lastOut = 0.0;
        auto* dst = out.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
        {
            double v = body[(size_t) i];

            if (i < clickLength)
            {
                const double t = i / sr;
                const double env = raisedCosine (t / 0.00015) * std::exp (-t / 0.002)
                                 * (1.0 - raisedCosine ((t - 0.007) / 0.005));
                const double noise = filter.processSingleSampleRaw (
                    (float) (mid[(size_t) i] + width * side[(size_t) i]));
                v += k.click * env * (noise + 0.8 * knock[(size_t) i]);
            }

            const double y = v - lastIn + r * lastOut;
            lastIn = v;
            lastOut = y;

            // The body ends at zero already; this last fade also takes the filter's tail along.
            const double fromEnd = (n - 1 - i) / sr;
            dst[i] = (float) (y * raisedCosine (fromEnd / 0.012));
        }
    }

    const float peak = out.getMagnitude (0, n);

    if (peak > 0.0f)
        out.applyGain (peakLevel / peak);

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

bool isKickFile (const juce::File& f)
{
    return f.hasFileExtension (".wav");
}

int fail (const juce::String& message)
{
    std::cerr << "dov_kickgen: " << message << std::endl;
    return 1;
}

int generate (const juce::File& folder, const juce::File& manifest)
{
    if (! folder.createDirectory())
        return fail ("cannot create " + folder.getFullPathName());

    // Kicks that left the table must not linger in the folder.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (isKickFile (f) && ! f.deleteFile())
            return fail ("cannot remove " + f.getFullPathName());

    for (const auto& k : kicks)
        if (! decaysSlowlyEnoughToHaveAKey (k))
            return fail (juce::String (k.fileName) + " decays too fast for its key to be heard");

    juce::String list;
    list << "# DOV installed kicks: file, MIDI note, sample rate, channels, bits, length in ms\n";
    int index = 0;

    for (const auto& k : kicks)
    {
        const auto audio = synthesise (k, index++);
        const auto file = folder.getChildFile (k.fileName);

        if (! writeWav (file, audio, k.sampleRate))
            return fail ("cannot write " + file.getFullPathName());

        list << k.fileName << '\t' << k.note << '\t' << (int) k.sampleRate << '\t' << k.channels << '\t'
             << bitsPerSample << '\t' << (int) k.lengthMs << '\n';
    }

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

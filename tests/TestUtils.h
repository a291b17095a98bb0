#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>

namespace testutil
{
/** A synthetic kick: a sine falling from startHz to endHz with an exponential decay. */
inline juce::AudioBuffer<float> makeKick (double sampleRate, double seconds, double startHz = 150.0,
                                          double endHz = 55.0, int channels = 1, float level = 0.8f)
{
    const int n = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> b (channels, n);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        // The sweep has a 30 ms time constant: with the defaults it starts at 150 Hz and is near
        // 90 Hz after 0.03 s.
        const double hz = endHz + (startHz - endHz) * std::exp (-t / 0.03);
        // Summing the phase sample by sample keeps the wave continuous while hz changes.
        phase += 2.0 * juce::MathConstants<double>::pi * hz / sampleRate;
        // The decay scales with the length, leaving about 6% of level at the end.
        const float v = level * (float) (std::sin (phase) * std::exp (-t / (0.35 * seconds)));
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, v);
    }
    return b;
}

/** A constant-valued sample, handy to tell which kick is sounding. */
inline juce::AudioBuffer<float> makeConstant (int channels, int frames, float value)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, frames);
    return b;
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                      int bits = 24)
{
    // A JUCE output stream appends to an existing file, so old content has to go first.
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    std::unique_ptr<juce::FileOutputStream> out (file.createOutputStream());
    if (out == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (out.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer now owns the stream and deletes it; keeping it in out as well would free it
    // twice.
    out.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** A folder below the system temp folder, removed with everything in it at scope exit. */
struct TempDir
{
    juce::File dir = makeUnique();
    ~TempDir()
    {
        if (dir != juce::File())
            dir.deleteRecursively();
    }
    juce::File operator[] (const juce::String& name) const { return dir.getChildFile (name); }

    // Made by mkdtemp: tests run in parallel processes, and a name first checked to be free can
    // be taken by two of them starting at once (one then deletes the other's files).
    static juce::File makeUnique()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("dov-test-XXXXXX").getFullPathName().toStdString();
        return mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
    }
};
} // namespace testutil

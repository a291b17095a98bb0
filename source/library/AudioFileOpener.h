#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace ozm
{
/** True for a regular file, or a symbolic link to one. Named pipes, sockets and device files
    named like kicks are not: opening a pipe for reading waits for a writer that may never come. */
bool isRegularFile (const juce::File& file);

/** The process-wide manager with the framework's basic formats, registered once on first use.
    Only read afterwards, so any thread may create readers with it. */
juce::AudioFormatManager& basicAudioFormats();

/** What may be decoded from an audio file that came from outside. Damaged or hostile headers
    claim thousands of channels (JUCE's WAV and AIFF readers never finish a frame larger than
    their read buffer) or hours of audio (which would stall the message thread). */
struct AudioFileLimits
{
    static constexpr unsigned int maxChannels = 64;
    /** A kick is a one-shot: longer files are not decoded whole. */
    static constexpr double maxSeconds = 60.0;
    /** Over all channels; 128 MiB of floats. */
    static constexpr juce::int64 maxSamples = juce::int64 (1) << 25;
    /** Every real recording lies in this range; a header's claim outside it is damage or an
        attack (anything rendered "for a second" at 2 GHz would take gigabytes). */
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 768000.0;
};

/** An audio file opened for reading, with the facts the program relies on. */
struct OpenedAudioFile
{
    /** Null when the file was refused. */
    std::unique_ptr<juce::AudioFormatReader> reader;

    /** Frames to decode for the whole file: the header's length, and for WAV and AIFF no more
        than the file's bytes can hold. At least 1 when a reader is given. */
    juce::int64 frames = 0;

    /** The reader's channel count, or 1 when it reports none. */
    int channels = 1;

    /** The reader's rate (between AudioFileLimits::minSampleRate and maxSampleRate), or 44100
        when it reports none, a negative one or not a number. */
    double sampleRate = 44100.0;
};

/** Opens a regular file with the given formats. Refused when it is not a regular file, it is a
    WAV or AIFF file with more chunks or metadata than the reader can walk quickly
    (hasBoundedWavMetadata), no format reads it, it holds no frames or more channels than
    AudioFileLimits::maxChannels, or it claims a positive sample rate outside
    AudioFileLimits' range. Metadata text the
    reader would take for UTF-8 and isn't is hidden from it (findChunksWithBadText): such files
    open with the same audio. Samples that are not finite (damaged float files) read as 0. */
OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::File& file);

/** As openAudioFile, and refused too when the whole file can't be decoded into memory as one
    kick: longer than AudioFileLimits::maxSeconds or more than AudioFileLimits::maxSamples. */
OpenedAudioFile openWholeAudioFile (juce::AudioFormatManager& formats, const juce::File& file);

/** What reading a file whole as a kick meets, for those who read it in part (an analysis
    measures the beginning): why openWholeAudioFile refuses a file openAudioFile opens (empty when
    it loads, or when openAudioFile refuses it too), and whether the file ends before the audio
    its header promises (the rest reads as silence). */
struct WholeFileCheck
{
    juce::String refusal;
    bool endsEarly = false;
};
WholeFileCheck checkWholeAudioFile (juce::AudioFormatManager& formats, const juce::File& file);
} // namespace ozm

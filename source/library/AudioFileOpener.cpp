#include "library/AudioFileOpener.h"

#include "library/WavHeaderCheck.h"

#include <cmath>
#include <limits>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace ozm
{
bool isRegularFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;

    struct stat info;
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode); // follows symbolic links
   #endif
}

juce::AudioFormatManager& basicAudioFormats()
{
    struct BasicFormats : juce::AudioFormatManager
    {
        BasicFormats() { registerBasicFormats(); }
    };

    static BasicFormats manager;
    return manager;
}

OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    OpenedAudioFile opened;

    if (! isRegularFile (file) || ! hasBoundedWavMetadata (file))
        return opened;

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->numChannels > AudioFileLimits::maxChannels)
        return opened;

    const int channels = reader->numChannels > 0 ? (int) reader->numChannels : 1;
    auto frames = reader->lengthInSamples;

    const auto format = reader->getFormatName();
    if (format.startsWith ("WAV") || format.startsWith ("AIFF"))
    {
        // JUCE's readers take other depths in the header but decode nothing from them.
        const auto bits = reader->bitsPerSample;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return opened;

        // Uncompressed files can't hold more frames than their bytes allow, whatever the header says.
        frames = std::min (frames, file.getSize() * 8 / ((juce::int64) bits * channels) + 1);
    }

    if (frames < 1)
        return opened;

    const auto rate = reader->sampleRate;
    opened.sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
    opened.channels = channels;
    opened.frames = frames;
    opened.reader = std::move (reader);
    return opened;
}

OpenedAudioFile openWholeAudioFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto opened = openAudioFile (formats, file);

    if (opened.reader != nullptr
        && (opened.frames * opened.channels > AudioFileLimits::maxSamples
            || (double) opened.frames > AudioFileLimits::maxSeconds * opened.sampleRate
            || opened.frames > std::numeric_limits<int>::max()))
        return {};

    return opened;
}
} // namespace ozm

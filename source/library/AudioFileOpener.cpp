#include "library/AudioFileOpener.h"

#include "library/WavHeaderCheck.h"

#include <cmath>
#include <limits>
#include <vector>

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

namespace
{
/** A file's bytes with the names of some chunks read as "JUNK", a name every reader skips. */
class ChunkHidingStream final : public juce::InputStream
{
public:
    ChunkHidingStream (std::unique_ptr<juce::InputStream> sourceToUse, const std::vector<juce::int64>& chunkHeaders)
        : source (std::move (sourceToUse)), hidden (chunkHeaders) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto start = source->getPosition();
        const auto got = source->read (destBuffer, maxBytesToRead);
        auto* bytes = static_cast<char*> (destBuffer);

        for (const auto header : hidden)
            for (juce::int64 i = juce::jmax (header, start); i < juce::jmin (header + 4, start + got); ++i)
                bytes[i - start] = "JUNK"[i - header];

        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<juce::int64> hidden;
};
/** A float reader whose NaN and infinite samples read as 0: a damaged file's few bad samples
    would otherwise poison every filter and measure downstream (the key detector's among them). */
class FiniteSamplesReader final : public juce::AudioFormatReader
{
public:
    explicit FiniteSamplesReader (std::unique_ptr<juce::AudioFormatReader> sourceToUse)
        : juce::AudioFormatReader (nullptr, sourceToUse->getFormatName()), source (std::move (sourceToUse))
    {
        sampleRate = source->sampleRate;
        bitsPerSample = source->bitsPerSample;
        lengthInSamples = source->lengthInSamples;
        numChannels = source->numChannels;
        usesFloatingPointData = source->usesFloatingPointData;
        metadataValues = source->metadataValues;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        const bool ok = source->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
            {
                auto* d = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
                for (int i = 0; i < numSamples; ++i)
                    if (! std::isfinite (d[i]))
                        d[i] = 0.0f;
            }
        return ok;
    }

    juce::AudioChannelSet getChannelLayout() override { return source->getChannelLayout(); }

private:
    std::unique_ptr<juce::AudioFormatReader> source;
};

/** Why a file opened for reading can't be loaded whole as one kick, or empty. */
juce::String wholeFileRefusal (const OpenedAudioFile& opened)
{
    if ((double) opened.frames > AudioFileLimits::maxSeconds * opened.sampleRate || opened.frames > std::numeric_limits<int>::max())
        return "longer than DOV loads (" + juce::String (AudioFileLimits::maxSeconds, 0) + " s)";
    if (opened.frames * opened.channels > AudioFileLimits::maxSamples)
        return "more samples than DOV loads (" + juce::String (AudioFileLimits::maxSamples) + " over all channels)";
    return {};
}
} // namespace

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

    if (! isRegularFile (file))
        return opened;

    std::vector<juce::int64> badTextChunks;
    {
        // Buffered: the header walks read eight bytes per chunk, and a file stream goes to the
        // system for each read.
        auto fileStream = std::make_unique<juce::FileInputStream> (file);
        if (! fileStream->openedOk())
            return opened;
        juce::BufferedInputStream in (fileStream.release(), 1 << 16, true);
        if (! hasFewChunksBeforeAudio (in) || ! hasBoundedWavMetadata (in))
            return opened;
        badTextChunks = findChunksWithBadText (in);
    }

    // The manager's own createReaderFor, with the file's bad text hidden from the readers.
    std::unique_ptr<juce::AudioFormatReader> reader;
    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        std::unique_ptr<juce::InputStream> in = file.createInputStream();
        if (in == nullptr)
            continue;
        // The readers walk the chunks a few bytes at a time too.
        in = std::make_unique<juce::BufferedInputStream> (in.release(), 1 << 16, true);
        if (! badTextChunks.empty())
            in = std::make_unique<ChunkHidingStream> (std::move (in), badTextChunks);
        reader.reset (format->createReaderFor (in.release(), true));
    }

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

    // No rate at all is read as 44100, as before; a claimed one must be believable.
    const auto rate = reader->sampleRate;
    if (rate > 0.0 && ! (rate >= AudioFileLimits::minSampleRate && rate <= AudioFileLimits::maxSampleRate))
        return opened;
    opened.sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
    opened.channels = channels;
    opened.frames = frames;
    if (reader->usesFloatingPointData)
        opened.reader = std::make_unique<FiniteSamplesReader> (std::move (reader));
    else
        opened.reader = std::move (reader);
    return opened;
}

OpenedAudioFile openWholeAudioFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto opened = openAudioFile (formats, file);

    if (opened.reader != nullptr && wholeFileRefusal (opened).isNotEmpty())
        return {};

    return opened;
}

WholeFileCheck checkWholeAudioFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    WholeFileCheck check;
    const auto opened = openAudioFile (formats, file);
    if (opened.reader == nullptr)
        return check;

    check.refusal = wholeFileRefusal (opened);
    auto fileStream = std::make_unique<juce::FileInputStream> (file);
    if (fileStream->openedOk())
    {
        juce::BufferedInputStream in (fileStream.release(), 1 << 14, true);
        check.endsEarly = endsBeforeItsAudio (in);
    }
    return check;
}
} // namespace ozm

// Draws the contact sheet of the installed kicks: per kick a spectrogram (log frequency, first
// 600 ms on a time axis stretched at the start), its waveform over the same time and its display
// name, in manifest order.
//
//   dov_kicksheet <kicks folder> <manifest file> <output png>

#include "library/DisplayName.h"
#include "theme/Fonts.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr int columns = 8;
constexpr int cellWidth = 220, cellHeight = 150;
// The three heights fill a cell exactly, 84 + 36 + 30 = 150. drawKick cuts the first two off the
// top, and the name gets what remains, so a change to one has to be balanced in the others or in
// cellHeight.
constexpr int plotHeight = 84, waveHeight = 36, labelHeight = 30;
constexpr double shownSeconds = 0.6;
constexpr double lowestHz = 25.0, highestHz = 16000.0;
constexpr int fftOrder = 11;
constexpr int fftSize = 1 << fftOrder;

/** Seconds at a fraction of the plot's width: the time axis is stretched at the start, so the
    first 10 ms (the clicks) get an eighth of the width and the decay the rest. */
double timeAt (double fraction)
{
    // Squaring gives the stretch: halfway across is 0.6 * 0.25 = 150 ms, and 10 ms falls at sqrt
    // (0.01 / 0.6), about 0.13 of the width.
    return shownSeconds * fraction * fraction;
}

juce::Colour heat (float level) // 0..1
{
    // The clamp folds anything under the 70 dB range into the darkest blue and anything over full
    // scale into red.
    level = juce::jlimit (0.0f, 1.0f, level);
    return juce::Colour::fromHSV (0.7f - 0.7f * level, 0.9f, 0.15f + 0.85f * level, 1.0f);
}

// The cell is taken by value because it is sliced from the top down: spectrogram, waveform, then
// the name in the rest.
void drawKick (juce::Graphics& g, juce::Rectangle<int> cell, const juce::AudioBuffer<float>& audio, double rate,
               const juce::String& name)
{
    const int n = audio.getNumSamples();
    std::vector<float> mono ((size_t) n, 0.0f);

    // Averages the channels, so a stereo file with equal sides keeps its level.
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] += audio.getSample (ch, i) / (float) audio.getNumChannels();

    // Spectrogram: one column per pixel, rows on a log-frequency axis, 70 dB of range.
    const auto plot = cell.removeFromTop (plotHeight).reduced (4, 2);
    juce::dsp::FFT fft (fftOrder);
    // The window is left unnormalised (last argument false); the 4 / fftSize gain below depends on
    // that.
    juce::dsp::WindowingFunction<float> window ((size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false);
    // The transform works in place and needs twice fftSize floats.
    std::vector<float> frame ((size_t) fftSize * 2);
    juce::Image image (juce::Image::RGB, plot.getWidth(), plot.getHeight(), true);

    for (int x = 0; x < plot.getWidth(); ++x)
    {
        const int centre = (int) std::lround (timeAt ((x + 0.5) / plot.getWidth()) * rate);
        // The last transform left its magnitudes here, and samples outside the file are skipped
        // below, so they must already be zero.
        std::fill (frame.begin(), frame.end(), 0.0f);

        for (int i = 0; i < fftSize; ++i)
            if (const int at = centre - fftSize / 2 + i; at >= 0 && at < n)
                frame[(size_t) i] = mono[(size_t) at];

        window.multiplyWithWindowingTable (frame.data(), (size_t) fftSize);
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);

        for (int y = 0; y < plot.getHeight(); ++y)
        {
            // Row 0 is the top and the highest pitch. Equal steps down are equal frequency ratios,
            // so the middle of the plot is sqrt (25 * 16000), about 632 Hz.
            const double hz = lowestHz * std::pow (highestHz / lowestHz, 1.0 - (y + 0.5) / plot.getHeight());
            // Keeps clear of DC and stays below Nyquist at low sample rates: at 22.05 kHz, 16 kHz
            // would ask for bin 1486 and gets 1023.
            const int bin = juce::jlimit (1, fftSize / 2 - 1, (int) std::lround (hz * fftSize / rate));
            // A sine of amplitude A peaks at A * fftSize / 4 under a Hann window, so this gain
            // makes a full-scale sine read 0 dB.
            const float db = juce::Decibels::gainToDecibels (frame[(size_t) bin] * 4.0f / fftSize, -100.0f);
            image.setPixelAt (x, y, heat ((db + 70.0f) / 70.0f));
        }
    }

    g.drawImageAt (image, plot.getX(), plot.getY());

    // Waveform over the same time.
    const auto wave = cell.removeFromTop (waveHeight).reduced (4, 2).toFloat();
    g.setColour (juce::Colour (0xff1c2028));
    g.fillRect (wave);
    g.setColour (juce::Colour (0xff7fd1ff));
    const auto width = (int) wave.getWidth();

    for (int x = 0; x < width; ++x)
    {
        const int from = std::min (n, (int) std::lround (timeAt ((double) x / width) * rate));
        // Takes at least one sample where neighbouring pixels round to the same one, as at the
        // stretched start; past the end of the file the range is empty.
        const int to = std::min (n, std::max (from + 1, (int) std::lround (timeAt ((double) (x + 1) / width) * rate)));
        // Starting both at zero ties each bar to the centre line, and silence still draws one
        // pixel.
        float low = 0.0f, high = 0.0f;

        for (int i = from; i < to; ++i)
        {
            low = std::min (low, mono[(size_t) i]);
            high = std::max (high, mono[(size_t) i]);
        }

        g.drawVerticalLine ((int) wave.getX() + x, wave.getCentreY() - high * wave.getHeight() * 0.5f,
                            wave.getCentreY() - low * wave.getHeight() * 0.5f + 1.0f);
    }

    g.setColour (juce::Colours::white);
    g.setFont (ozm::Fonts::semiBold (12.0f));
    g.drawFittedText (ozm::makePresetDisplayName (name), cell.reduced (4, 0), juce::Justification::centredLeft, 2);
}

int run (const juce::File& folder, const juce::File& manifest, const juce::File& output)
{
    juce::StringArray lines;
    lines.addLines (manifest.loadFileAsString());
    lines.removeEmptyStrings();

    juce::StringArray names;

    // The file name is the text before the first tab, or the whole line if there is none.
    for (const auto& line : lines)
        if (! line.startsWith ("#"))
            names.add (line.upToFirstOccurrenceOf ("\t", false, false));

    if (names.isEmpty())
    {
        std::cerr << "dov_kicksheet: no kicks listed in " << manifest.getFullPathName() << std::endl;
        return 1;
    }

    // Rounds up, so 9 kicks take (9 + 7) / 8 = 2 rows.
    const int rows = (names.size() + columns - 1) / columns;
    juce::Image sheet (juce::Image::RGB, columns * cellWidth, rows * cellHeight, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff101318));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (int i = 0; i < names.size(); ++i)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.getChildFile (names[i])));

        if (reader == nullptr)
        {
            std::cerr << "dov_kicksheet: cannot read " << names[i] << std::endl;
            // One unreadable kick ends the run before the old sheet is deleted.
            return 1;
        }

        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        drawKick (g, { (i % columns) * cellWidth, (i / columns) * cellHeight, cellWidth, cellHeight }, audio,
                  reader->sampleRate, names[i]);
    }

    // FileOutputStream appends to an existing file, so the old one has to go first.
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (sheet, stream))
    {
        std::cerr << "dov_kicksheet: cannot write " << output.getFullPathName() << std::endl;
        return 1;
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::cerr << "usage: dov_kicksheet <kicks folder> <manifest file> <output png>\n";
        return 2;
    }

    // Declared before the fonts so that it is destroyed after them.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::SharedResourcePointer<ozm::Fonts::TypefaceCache> fonts; // keeps the embedded typeface while the sheet is drawn
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // getChildFile returns an absolute path unchanged, so both relative and absolute arguments
    // work.
    return run (cwd.getChildFile (argv[1]), cwd.getChildFile (argv[2]), cwd.getChildFile (argv[3]));
}

/*
 * Shows a sample as an outline inside a round pad that also plays it. setSample mixes the audio
 * down to mono, rebuildPeaks reduces that to one minimum and maximum per horizontal pixel, and
 * paint strokes the result. A new sample or size rebuilds the peaks. The mouse methods share
 * pressed and dragStarted: a press starts a note, and releasing or dragging out of the circle ends
 * it, the latter also calling onDragOut.
 */
#include "WaveformDisplay.h"

#include "theme/Colours.h"
#include "theme/Fonts.h"

namespace ozm
{
WaveformDisplay::WaveformDisplay()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void WaveformDisplay::setSample (const juce::AudioBuffer<float>& sample)
{
    const int channels = sample.getNumChannels();
    const int frames = sample.getNumSamples();

    if (channels > 0 && frames > 0)
    {
        mono.setSize (1, frames);
        mono.clear();
        for (int ch = 0; ch < channels; ++ch)
            mono.addFrom (0, 0, sample, ch, 0, frames);
        // Averages the summed channels: simultaneous values of 0.8 and 0.4 show as 0.6, not 1.2.
        mono.applyGain (1.0f / (float) channels);
    }
    else
    {
        mono.setSize (0, 0);
    }

    rebuildPeaks();
    repaint();
}

void WaveformDisplay::resized()
{
    rebuildPeaks();
}

void WaveformDisplay::rebuildPeaks()
{
    peaks.clearQuick();
    if (mono.getNumChannels() == 0 || mono.getNumSamples() == 0)
        return;

    const int d = juce::jmin (getWidth(), getHeight());
    // One peak per pixel of the trace: a 200-pixel disc gets 184. The 0.92 is twice the 0.46 at
    // which paint starts the line, so the two must change together.
    const int n = juce::jmax (1, (int) std::floor ((float) d * 0.92f));
    // 64 bits keep total * j from overflowing on long samples.
    const auto total = (juce::uint64) mono.getNumSamples();
    const float* data = mono.getReadPointer (0);
    peaks.ensureStorageAllocated (n);

    for (int j = 0; j < n; ++j)
    {
        const auto start = total * (juce::uint64) j / (juce::uint64) n;
        // With 1000 samples and 184 columns the first two ranges are 0 to 5 and 5 to 10, without a
        // gap. With fewer samples than columns, start + 1 keeps a range from being empty, so
        // neighbouring columns repeat a sample.
        const auto end = juce::jmin (total, juce::jmax (start + 1, total * (juce::uint64) (j + 1) / (juce::uint64) n));
        Peak p;
        for (auto i = start; i < end; ++i)
        {
            p.min = juce::jmin (p.min, data[i]);
            p.max = juce::jmax (p.max, data[i]);
        }
        peaks.add (p);
    }
}

void WaveformDisplay::paint (juce::Graphics& g)
{
    using namespace Colours;
    const float w = (float) getWidth(), h = (float) getHeight();
    const float d = juce::jmin (w, h), r = d / 2.0f;
    const float cx = w / 2.0f, cy = h / 2.0f;
    const juce::Rectangle<float> disc (cx - r, cy - r, d, d);

    auto discColour = screen();
    if (pressed)
        discColour = juce::Colour ((juce::uint8) (discColour.getRed() * 0.8f), (juce::uint8) (discColour.getGreen() * 0.8f),
                                   (juce::uint8) (discColour.getBlue() * 0.8f), discColour.getAlpha());
    g.setColour (discColour);
    g.fillEllipse (disc);

    if (triggerPhase < 1.0f)
    {
        // The flash fades over the first third of the phase, from an alpha of 41 at 0 to nothing
        // at 1/3. The trace colour further down uses the whole phase.
        const float k = juce::jmax (0.0f, 1.0f - 3.0f * triggerPhase);
        if (k > 0.001f)
        {
            g.setColour (accent().withAlpha ((juce::uint8) juce::roundToInt (0.16f * k * 255.0f)));
            g.fillEllipse (disc);
        }
    }

    g.setColour (screenEdge());
    g.drawEllipse (cx - r + 0.5f, cy - r + 0.5f, juce::jmax (0.0f, d - 1.0f), juce::jmax (0.0f, d - 1.0f), 1.4f);

    juce::Path rimLight;
    rimLight.addCentredArc (cx, cy, r - 1.0f, r - 1.0f, 0.0f, 1.15f * juce::MathConstants<float>::pi,
                            1.85f * juce::MathConstants<float>::pi, true);
    g.setColour (panelSheen().withAlpha ((juce::uint8) 0x21));
    g.strokePath (rimLight, juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    juce::Graphics::ScopedSaveState saved (g);
    juce::Path clip;
    // Inset by 2 pixels so the label and the trace can't paint over the rim.
    clip.addEllipse (cx - r + 2.0f, cy - r + 2.0f, juce::jmax (0.0f, d - 4.0f), juce::jmax (0.0f, d - 4.0f));
    g.reduceClipRegion (clip);

    g.setColour (juce::Colour (0xffaea79f));
    g.setFont (Fonts::bold (12.5f).withExtraKerningFactor (0.16f));
    g.drawText ("KICK", juce::Rectangle<float> (cx - r, cy - r + 0.2f * d, d, 16.5f), juce::Justification::centred, true);

    g.setColour (screenEdge().brighter (0.25f));
    g.drawLine (cx - 0.46f * d, cy, cx + 0.46f * d, cy, 1.0f);

    if (peaks.isEmpty())
        return;

    const float x0 = cx - 0.46f * d;
    const float a = 0.31f * d;
    // A sample value of 0.85 already reaches full height, 62 pixels on a 200-pixel disc; louder
    // values are held there.
    const auto v = [] (float s) { return juce::jlimit (-1.0f, 1.0f, s / 0.85f); };

    juce::Path trace;
    // Each point takes three floats, a marker and two coordinates, and each peak gives two points.
    trace.preallocateSpace (3 * 2 * peaks.size() + 8);
    trace.startNewSubPath (x0, cy - v (peaks.getReference (0).max) * a);
    for (int i = 1; i < peaks.size(); ++i)
        trace.lineTo (x0 + (float) i, cy - v (peaks.getReference (i).max) * a);
    // Runs back from right to left along the minima, so closing the path joins both edges into one
    // outline.
    for (int i = peaks.size(); --i >= 0;)
        trace.lineTo (x0 + (float) i, cy - v (peaks.getReference (i).min) * a);
    trace.closeSubPath();

    g.setColour (accent().interpolatedWith (accentHot(), juce::jlimit (0.0f, 1.0f, 1.0f - triggerPhase)));
    g.strokePath (trace, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void WaveformDisplay::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
    dragStarted = false;
    if (keyboardState != nullptr)
        keyboardState->noteOn (1, kickNote, 1.0f);
    repaint();
}

void WaveformDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (dragStarted || ! onDragOut)
        return;

    const auto centre = juce::Point<float> ((float) getWidth() / 2.0f, (float) getHeight() / 2.0f);
    if (e.position.getDistanceFrom (centre) <= (float) juce::jmin (getWidth(), getHeight()) / 2.0f)
        return;

    dragStarted = true;
    // Ends the note before handing over, because mouseUp sends no note-off once pressed is false.
    if (keyboardState != nullptr)
        keyboardState->noteOff (1, kickNote, 0.0f);
    pressed = false;
    repaint();
    onDragOut();
}

void WaveformDisplay::mouseUp (const juce::MouseEvent&)
{
    // After a drag out pressed is already false, which prevents a second note-off.
    if (pressed && keyboardState != nullptr)
        keyboardState->noteOff (1, kickNote, 0.0f);
    pressed = false;
    dragStarted = false;
    repaint();
}
} // namespace ozm

#pragma once

#include <juce_graphics/juce_graphics.h>

/** Text fitted into a box one way everywhere (kick names, notices): broken between words, never
    inside one, and shortened with "..." only where the lines run out. */
namespace ozm::text
{
/** Where text that does not fit is cut: anywhere (names), or after a whole word (sentences),
    unless even the first word is too wide. */
enum class Cut
{
    anywhere,
    betweenWords
};

/** The text shortened at its end, "..." added, to be no wider than `width`; unchanged when it fits. */
juce::String shortened (const juce::String& text, const juce::Font&, float width, Cut = Cut::anywhere);

/** The text in at most `maxLines` lines no wider than `width`, broken at spaces (a lone "-"
    stays with the word before it). Two lines are balanced. What does not fit in the last line
    is shortened, as is a word wider than a line. */
juce::StringArray fitLines (const juce::String& text, const juce::Font&, float width, int maxLines, Cut = Cut::anywhere);

/** Whether fitLines keeps every character (nothing shortened). */
bool fitsWhole (const juce::String& text, const juce::Font&, float width, int maxLines);

/** Draws the lines fitLines makes as one block, centred vertically in `area` and placed
    horizontally by the justification, in the graphics context's colour. */
void drawFitted (juce::Graphics&, const juce::String& text, const juce::Font&, juce::Rectangle<float> area,
                 juce::Justification, int maxLines, Cut = Cut::anywhere);
} // namespace ozm::text

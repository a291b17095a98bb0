/*
 * Fits text by measuring candidates in the font: words are packed into lines greedily, and a line
 * still too wide loses its end to "...". Drawing and the test for a whole fit both go through
 * fitLines. Splitting into words collapses runs of spaces, so results are compared with the
 * rejoined words, not with the raw text.
 */
#include "TextFit.h"

namespace ozm::text
{
namespace
{
bool fitsIn (const juce::String& s, const juce::Font& font, float width)
{
    return font.getStringWidthFloat (s) <= width;
}

/** Words to break between: a lone dash or slash belongs to the word before it, so no line
    starts with one. */
juce::StringArray wordsOf (const juce::String& text)
{
    juce::StringArray words;
    for (const auto& token : juce::StringArray::fromTokens (text, " ", ""))
    {
        if (token.isEmpty())
            continue;
        // "Kick - 01" becomes "Kick -" and "01". A dash that opens the text has no word before it
        // and stands alone.
        if (! words.isEmpty() && token.containsOnly ("-/"))
            words.getReference (words.size() - 1) << " " << token;
        else
            words.add (token);
    }
    return words;
}

juce::String joined (const juce::StringArray& words, int from, int to)
{
    juce::String s;
    for (int i = from; i < to; ++i)
        s << (i > from ? " " : "") << words[i];
    return s;
}
} // namespace

juce::String shortened (const juce::String& text, const juce::Font& font, float width, Cut cut)
{
    if (fitsIn (text, font, width))
        return text;

    if (cut == Cut::betweenWords)
    {
        const auto words = wordsOf (text);
        // Starts one word short, since the full text is known not to fit. If not even the first
        // word fits with its dots, the letter loop below takes over.
        for (int n = words.size() - 1; n > 0; --n)
        {
            const auto kept = joined (words, 0, n).trimCharactersAtEnd (" -/").trimEnd();
            if (kept.isNotEmpty() && fitsIn (kept + "...", font, width))
                return kept + "...";
        }
    }

    for (int n = text.length() - 1; n > 0; --n)
    {
        // Never "-..." or " ...": what is cut is cut at a letter.
        const auto kept = text.substring (0, n).trimEnd().trimCharactersAtEnd (" -/").trimEnd();
        if (kept.isNotEmpty() && fitsIn (kept + "...", font, width))
            return kept + "...";
    }
    // A width too small for the dots themselves gives an empty string.
    return fitsIn ("...", font, width) ? juce::String ("...") : juce::String();
}

juce::StringArray fitLines (const juce::String& text, const juce::Font& font, float width, int maxLines, Cut cut)
{
    const auto words = wordsOf (text);
    if (words.isEmpty() || maxLines < 1)
        return {};

    const auto whole = joined (words, 0, words.size());
    if (maxLines == 1 || fitsIn (whole, font, width))
        return { shortened (whole, font, width, cut) };

    juce::StringArray lines;
    juce::String current;
    for (int i = 0; i < words.size(); ++i)
    {
        const auto candidate = current.isEmpty() ? words[i] : current + " " + words[i];
        // A line's first word is taken even when too wide, or the line would be empty; shortened
        // cuts it when the line is added.
        if (current.isEmpty() || fitsIn (candidate, font, width))
        {
            current = candidate;
            continue;
        }
        lines.add (shortened (current, font, width, cut));
        current = words[i];
        if (lines.size() == maxLines - 1)
        {
            // The last line takes the rest.
            current = joined (words, i, words.size());
            break;
        }
    }
    lines.add (shortened (current, font, width, cut));

    // Two lines of about the same width read better than a full line over a short one.
    if (lines.size() == 2 && lines.joinIntoString (" ") == whole)
    {
        float best = std::numeric_limits<float>::max();
        for (int k = 1; k < words.size(); ++k)
        {
            const auto a = joined (words, 0, k), b = joined (words, k, words.size());
            const float wa = font.getStringWidthFloat (a), wb = font.getStringWidthFloat (b);
            // Words 40, 30 and 20 wide with spaces of 5 in a width of 80 first break as 75 over
            // 20; breaking after the first word gives 40 over 55, whose wider line is narrower, so
            // it wins.
            if (wa <= width && wb <= width && juce::jmax (wa, wb) < best)
            {
                best = juce::jmax (wa, wb);
                lines = { a, b };
            }
        }
    }
    return lines;
}

bool fitsWhole (const juce::String& text, const juce::Font& font, float width, int maxLines)
{
    // A shortened line no longer matches the rejoined words, which is what gives it away.
    return fitLines (text, font, width, maxLines).joinIntoString (" ") == joined (wordsOf (text), 0, wordsOf (text).size());
}

void drawFitted (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                 juce::Justification justification, int maxLines, Cut cut)
{
    const auto lines = fitLines (text, font, area.getWidth(), maxLines, cut);
    const float lineHeight = font.getHeight();
    // Lines taller than the area overflow equally above and below: three of 16 in 40 stick out by
    // 4 on each side.
    const float top = area.getCentreY() - lineHeight * (float) lines.size() / 2.0f;
    const juce::Justification placed (justification.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred);

    g.setFont (font);
    for (int i = 0; i < lines.size(); ++i)
    {
        // A pixel to spare each side: a line measured to fit is never curtailed by rounding.
        const juce::Rectangle<float> line (area.getX() - 1.0f, top + lineHeight * (float) i, area.getWidth() + 2.0f, lineHeight);
        // false turns off JUCE's own ellipsis, as the lines are already cut to fit.
        g.drawText (lines[i], line, placed, false);
    }
}
} // namespace ozm::text

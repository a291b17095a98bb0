#include "library/DisplayName.h"

namespace ozm
{
namespace
{
bool isAllDigits (const juce::String& s)
{
    return s.isNotEmpty() && s.containsOnly ("0123456789");
}

// Words that, on their own, say nothing more than "this is a kick".
bool isKickWord (const juce::String& token)
{
    for (auto* word : { "kick", "one", "shot", "oneshot" })
        if (token.equalsIgnoreCase (word))
            return true;
    return false;
}

// A first token such as "BD12" or "K9": letters followed only by digits.
bool isLetterDigitCode (const juce::String& token)
{
    int letters = 0;
    for (auto p = token.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (! ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            break;
        ++letters;
    }

    return letters > 0 && isAllDigits (token.substring (letters));
}
} // namespace

juce::String makePresetDisplayName (const juce::String& fileName)
{
    const int lastDot = fileName.lastIndexOfChar ('.');
    const auto base = (lastDot < 0 ? fileName : fileName.substring (0, lastDot)).trim();

    if (base.isEmpty())
        return fileName;

    // "Pack - Name": the part before the first " - " is a label, unless nothing follows it.
    juce::String label, rest = base;
    const int dash = base.indexOf (" - ");
    if (dash > 0)
    {
        label = base.substring (0, dash).trim();
        rest = base.substring (dash + 3).trim();
        if (rest.isEmpty())
        {
            label = {};
            rest = base;
        }
    }

    juce::StringArray tokens;
    tokens.addTokens (rest, "_- \t", {});
    tokens.removeEmptyStrings (true);

    if (tokens.isEmpty())
        return base.toUpperCase();

    if (tokens[0].equalsIgnoreCase ("OZM"))
    {
        tokens.remove (0);
        if (tokens.isEmpty())
            return base.toUpperCase();
    }

    // A trailing take number, never the only word.
    juce::String number;
    if (tokens.size() >= 2 && isAllDigits (tokens[tokens.size() - 1]))
    {
        number = tokens[tokens.size() - 1];
        tokens.remove (tokens.size() - 1);
    }

    if (label.isEmpty() && ! tokens.isEmpty() && isLetterDigitCode (tokens[0]))
    {
        label = tokens[0];
        tokens.remove (0);
    }

    label = label.toUpperCase();
    auto body = tokens.joinIntoString (" ").toUpperCase().trim();

    bool onlyKickWords = true;
    for (const auto& t : tokens)
        onlyKickWords = onlyKickWords && isKickWord (t);

    if (tokens.isEmpty() || (onlyKickWords && body.containsIgnoreCase ("KICK")))
        body = "KICK";

    if (body.isEmpty())
        body = "KICK";

    juce::String suffix;
    if (number.isNotEmpty())
        suffix = " " + (number.length() == 1 ? "0" + number : number);

    return label.isNotEmpty() ? label + " - " + body + suffix : body + suffix;
}
} // namespace ozm

/*
 * Turns embedded font files into fonts of a requested height. Each weight passes its file to
 * loadOnce, which reuses the cached typeface, so calls for one weight differ only in height.
 */
#include "Fonts.h"

#include <BinaryData.h>

namespace ozm::Fonts
{
juce::Typeface::Ptr loadOnce (const char* data, int size)
{
    juce::SharedResourcePointer<TypefaceCache> cache;
    // The data's address is the key, not its content: sharing needs the same embedded array.
    auto& slot = cache->typefaces[data];

    if (slot == nullptr)
        slot = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);

    return slot;
}

static juce::Font make (const char* data, int size, float height)
{
    juce::Font font (loadOnce (data, size));
    font.setHeight (height);
    return font;
}

juce::Font regular (float height)  { return make (BinaryData::MontserratRegular_ttf, BinaryData::MontserratRegular_ttfSize, height); }
juce::Font semiBold (float height) { return make (BinaryData::MontserratSemiBold_ttf, BinaryData::MontserratSemiBold_ttfSize, height); }
juce::Font bold (float height)     { return make (BinaryData::MontserratBold_ttf, BinaryData::MontserratBold_ttfSize, height); }
} // namespace ozm::Fonts

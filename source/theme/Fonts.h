#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>

/** The embedded typeface in its three weights. Each font file becomes a typeface once while
    any TypefaceCache pointer is held (the look-and-feel holds one for the editor's life). */
namespace ozm::Fonts
{
struct TypefaceCache
{
    std::map<const void*, juce::Typeface::Ptr> typefaces;
};

juce::Font regular (float height);
juce::Font semiBold (float height);
juce::Font bold (float height);

/** The typeface for one embedded font file, made on first request. */
juce::Typeface::Ptr loadOnce (const char* data, int size);
} // namespace ozm::Fonts

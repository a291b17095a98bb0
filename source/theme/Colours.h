#pragma once

#include <juce_graphics/juce_graphics.h>

/** The palette. Neutral roles have a light and a dark value and read the process-wide flag at
    every call, so anything painted from them follows the theme; only colours copied into
    components with setColour need re-applying when it changes. */
namespace ozm::Colours
{
namespace detail
{
    /** One flag per process, shared by every open editor. Message thread only. */
    inline bool& darkModeFlag() noexcept
    {
        static bool dark = false;
        return dark;
    }

    inline juce::Colour pick (juce::uint32 light, juce::uint32 dark) noexcept
    {
        return juce::Colour (darkModeFlag() ? dark : light);
    }
} // namespace detail

inline juce::Colour panel() noexcept         { return detail::pick (0xffc5c3ba, 0xff1d1c1b); }
inline juce::Colour panelSheen() noexcept    { return detail::pick (0xffdeddd5, 0xff272524); }
inline juce::Colour panelInk() noexcept      { return detail::pick (0xff242420, 0xffefe9dc); }
inline juce::Colour panelInkMuted() noexcept { return detail::pick (0xff55534b, 0xffb4ae9f); }
inline juce::Colour panelRule() noexcept     { return detail::pick (0xffa9a69c, 0xff2a2826); }
inline juce::Colour screen() noexcept        { return detail::pick (0xff20211d, 0xff161513); }
inline juce::Colour screenEdge() noexcept    { return detail::pick (0xff3a3b35, 0xff433c34); }
inline juce::Colour screenRule() noexcept    { return detail::pick (0xff2e2f2a, 0xff34302a); }
inline juce::Colour screenText() noexcept    { return detail::pick (0xffdddad0, 0xffe9dac2); }
inline juce::Colour groove() noexcept        { return detail::pick (0xff8e897f, 0xff413f3d); }

// The accent family is the same in both themes.
inline juce::Colour accent() noexcept     { return juce::Colour (0xffec6b21); }
inline juce::Colour accentHot() noexcept  { return juce::Colour (0xffff843d); }
inline juce::Colour accentDeep() noexcept { return juce::Colour (0xff5c351e); }
inline juce::Colour onAccent() noexcept   { return juce::Colour (0xff2a1206); }
inline juce::Colour muted() noexcept      { return juce::Colour (0xff8a8074); }
} // namespace ozm::Colours

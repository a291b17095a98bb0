// The X headers come only into this file: their macros (None, Bool, Status) clash with JUCE's names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "DesktopScale.h"

#include "EditorContent.h"
#include "library/UiPrefs.h"

namespace ozm::desktop
{
double xftDpi (const juce::String& resources)
{
    for (const auto& line : juce::StringArray::fromLines (resources))
    {
        const auto trimmed = line.trim();
        if (trimmed.upToFirstOccurrenceOf (":", false, false).trim() == "Xft.dpi")
        {
            const auto dpi = trimmed.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
            return dpi > 0.0 && std::isfinite (dpi) ? dpi : 0.0;
        }
    }
    return 0.0;
}

double requestedScale (double dpi, const juce::String& gdkScale)
{
    // 96 dpi counts as 100 %, so 144 gives 1.5. A GDK_SCALE with anything but digits in it, such
    // as "1.5", counts as 0 and so drops out, and the floor of 1.0 keeps 72 dpi from shrinking the
    // window.
    constexpr double baseDpi = 96.0;
    const double fromDpi = dpi > 0.0 ? dpi / baseDpi : 1.0;
    const int gdk = gdkScale.trim().containsOnly ("0123456789") ? gdkScale.trim().getIntValue() : 0;
    return juce::jmax (1.0, fromDpi, (double) gdk);
}

double requestedScale()
{
   #if JUCE_LINUX || JUCE_BSD
    juce::String resources;
    if (auto* windowSystem = juce::XWindowSystem::getInstance())
    {
        if (auto* display = windowSystem->getDisplay())
        {
            auto* x = juce::X11Symbols::getInstance();
            // True asks only for an atom that already exists, so a server without the property
            // gives 0 and the read is skipped.
            const auto property = x->xInternAtom (display, "RESOURCE_MANAGER", True);
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;

            if (property != 0
                && x->xGetWindowProperty (display, DefaultRootWindow (display), property, 0, 1 << 16, False,
                                          XA_STRING, &type, &format, &count, &remaining, &data) == Success
                && data != nullptr)
            {
                resources = juce::String::fromUTF8 ((const char*) data, (int) count);
            }
            // Xlib hands out this buffer and it has to go back through XFree, also when the read
            // failed after setting it.
            if (data != nullptr)
                x->xFree (data);
        }
    }
    return requestedScale (xftDpi (resources), juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {}));
   #else
    return 1.0;
   #endif
}

float windowScaleFor (double requested, double applied)
{
    // With 2.0 requested and 2.0 already applied, 1.0 is left over. The small tolerance below lets
    // a size through that rounding put just above the quotient.
    const double left = requested / juce::jmax (1.0, applied);
    float best = 1.0f;
    for (auto s : UiPrefs::scales)
        if ((double) s <= left + 1.0e-3 && s > best)
            best = s;
    return best;
}

float fittedScale (float chosen, juce::Rectangle<int> area, juce::BorderSize<int> frame)
{
    // The last size that fits wins, so UiPrefs::scales has to run from small to large. The frame
    // is added after scaling: its pixels are the same at each size.
    float best = UiPrefs::scales[0];
    for (auto s : UiPrefs::scales)
    {
        const int w = juce::roundToInt ((float) DovEditorContent::baseWidth * s) + frame.getLeftAndRight();
        const int h = juce::roundToInt ((float) DovEditorContent::baseHeight * s) + frame.getTopAndBottom();
        if (s <= chosen + 1.0e-6f && w <= area.getWidth() && h <= area.getHeight())
            best = s;
    }
    return best;
}
} // namespace ozm::desktop

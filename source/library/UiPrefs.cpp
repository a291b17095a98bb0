#include "library/UiPrefs.h"

#include "engine/FloatCompare.h"
#include "library/LibraryPaths.h"
#include "library/SafeXml.h"

namespace ozm
{
juce::File UiPrefs::file()
{
    return paths::machineFolder().getChildFile ("ui.xml");
}

float UiPrefs::validScale (double stored)
{
    const auto f = (float) stored;
    if (approximatelyEqual (f, 0.75f))
        return 0.75f;
    return 1.0f;
}

std::optional<UiPrefs> UiPrefs::load()
{
    const auto xml = parseXmlFileSafely (file());
    if (xml == nullptr)
        return std::nullopt;

    UiPrefs prefs;
    prefs.uiScale = validScale (xml->getDoubleAttribute ("uiScale", 1.0));
    prefs.uiDarkMode = xml->getBoolAttribute ("uiDarkMode", false);
    prefs.showTooltips = xml->getBoolAttribute ("showTooltips", true);
    return prefs;
}

void UiPrefs::save (const juce::String& key, const juce::var& value)
{
    const auto f = file();
    f.getParentDirectory().createDirectory();

    auto xml = parseXmlFileSafely (f);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("DOV_UI"))
        xml = std::make_unique<juce::XmlElement> ("DOV_UI");

    if (value.isBool())
        xml->setAttribute (key, (bool) value ? 1 : 0);
    else
        xml->setAttribute (key, value.toString());

    xml->writeTo (f);
}
} // namespace ozm

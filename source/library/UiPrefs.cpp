/*
 * Keeps UI settings as attributes of one XML element on disk. Saving puts the value in a
 * process-wide pending set, then, if the machine lock was obtained, merges that set into the file
 * and empties it. Loading parses the file, lays the pending values over it and converts the
 * attributes to typed fields.
 */
#include "library/UiPrefs.h"

#include "engine/FloatCompare.h"
#include "library/LibraryPaths.h"
#include "library/MachineLock.h"
#include "library/SafeXml.h"

namespace ozm
{
namespace
{
constexpr const char* lockName = "ui.lock";

/** Choices made while another instance held the lock too long, written with the next save. */
struct Unsaved
{
    juce::CriticalSection lock;
    juce::NamedValueSet values;
};

Unsaved& unsaved()
{
    // Built on first use and shared by the whole process; hold its lock while touching values.
    static Unsaved pending;
    return pending;
}

void setAttribute (juce::XmlElement& xml, const juce::Identifier& key, const juce::var& value)
{
    if (value.isBool())
        xml.setAttribute (key, (bool) value ? 1 : 0);
    else
        xml.setAttribute (key, value.toString());
}
} // namespace

juce::File UiPrefs::file()
{
    return paths::machineFolder().getChildFile ("ui.xml");
}

bool UiPrefs::isValidScale (double stored)
{
    for (auto s : scales)
        if (approximatelyEqual ((float) stored, s))
            return true;
    return false;
}

float UiPrefs::validScale (double stored)
{
    for (auto s : scales)
        if (approximatelyEqual ((float) stored, s))
            return s;
    return 1.0f;
}

std::optional<UiPrefs> UiPrefs::load()
{
    // The file is only ever replaced whole, so reading needs no lock.
    const auto xml = parseXmlFileSafely (file());
    if (xml == nullptr)
        return std::nullopt;

    {
        auto& pending = unsaved();
        // Values not yet written win over the file's, in the parsed copy only.
        const juce::ScopedLock sl (pending.lock);
        for (const auto& v : pending.values)
            setAttribute (*xml, v.name, v.value);
    }

    UiPrefs prefs;
    prefs.uiScale = validScale (xml->getDoubleAttribute ("uiScale", 1.0));
    // Tells a picked 1.0 from a fallback: a stored 1.25 matches no scale, so uiScale becomes 1.0
    // while this stays false.
    prefs.uiScaleChosen = xml->hasAttribute ("uiScale") && isValidScale (xml->getDoubleAttribute ("uiScale"));
    prefs.uiDarkMode = xml->getBoolAttribute ("uiDarkMode", false);
    prefs.showTooltips = xml->getBoolAttribute ("showTooltips", true);
    prefs.playWhenBrowsing = xml->getBoolAttribute ("playWhenBrowsing", true);
    prefs.lastImportFolder = xml->getStringAttribute ("lastImportFolder");
    return prefs;
}

void UiPrefs::save (const juce::String& key, const juce::var& value)
{
    // A read-modify-write: without the lock, two instances saving different settings at once
    // could each write back the file without the other's.
    const MachineLock lock (lockName);

    auto& pending = unsaved();
    const juce::ScopedLock sl (pending.lock);
    // Stored before the lock is checked, so a save that gives up still leaves its value for later.
    // A newer value for the same key replaces the older.
    pending.values.set (key, value);
    if (! lock.isLocked())
        return;

    const auto f = file();
    f.getParentDirectory().createDirectory();

    auto xml = parseXmlFileSafely (f);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("DOV_UI"))
        xml = std::make_unique<juce::XmlElement> ("DOV_UI");

    // Attributes under other keys survive, as only pending ones are set.
    for (const auto& v : pending.values)
        setAttribute (*xml, v.name, v.value);
    pending.values.clear();

    xml->writeTo (f);
}
} // namespace ozm

#include "library/LibraryPaths.h"

namespace ozm::paths
{
juce::File machineFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quorvane")
        .getChildFile ("DOV");
}

juce::File userKicksRoot()
{
    return machineFolder().getChildFile ("User Kicks");
}
} // namespace ozm::paths

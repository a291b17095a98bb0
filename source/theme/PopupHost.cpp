/*
 * Records the host role as a property on the panel itself and finds it by walking up the parents,
 * so no pointer to the host is kept.
 */
#include "PopupHost.h"

namespace ozm::popups
{
namespace
{
const juce::Identifier hostProperty ("ozmPopupHost");
} // namespace

void markAsHost (juce::Component& panel)
{
    panel.getProperties().set (hostProperty, true);
}

juce::Component* findHost (juce::Component& c)
{
    // With nested hosts, the nearest one wins.
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if ((bool) p->getProperties().getWithDefault (hostProperty, false))
            return p;
    return nullptr;
}

juce::Component& hostOf (juce::Component& c)
{
    auto* host = findHost (c);
    return host != nullptr ? *host : *c.getTopLevelComponent();
}

float scaleOf (const juce::Component& c)
{
    return juce::Component::getApproximateScaleFactorForComponent (&c);
}
} // namespace ozm::popups

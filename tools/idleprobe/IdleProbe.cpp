// Opens one window and leaves it alone, so its idle cost can be measured from outside:
//   dov_idle_probe bare     a 400 x 710 window holding an empty component (JUCE's own floor)
//   dov_idle_probe editor   the same window holding DOV's editor on its first kick
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
struct Empty : juce::Component
{
    Empty() { setSize (400, 710); setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
};

class ProbeWindow : public juce::DocumentWindow
{
public:
    ProbeWindow (juce::Component* content)
        : DocumentWindow ("DOV", juce::Colours::black, DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (content, true);
        setVisible (true);
    }
    void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }
};

class Probe : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "DOV idle probe"; }
    const juce::String getApplicationVersion() override { return "1"; }

    void initialise (const juce::String& commandLine) override
    {
        const bool editor = commandLine.trim() == "editor";
        if (! editor && commandLine.trim() != "bare")
        {
            std::cerr << "usage: dov_idle_probe bare|editor\n";
            setApplicationReturnValue (2);
            quit();
            return;
        }

        if (editor)
        {
            processor = std::make_unique<DovAudioProcessor>();
            window = std::make_unique<ProbeWindow> (processor->createEditor());
        }
        else
        {
            window = std::make_unique<ProbeWindow> (new Empty());
        }
    }

    void shutdown() override
    {
        window.reset();
        processor.reset();
    }

private:
    std::unique_ptr<DovAudioProcessor> processor;
    std::unique_ptr<ProbeWindow> window;
};
} // namespace

START_JUCE_APPLICATION (Probe)

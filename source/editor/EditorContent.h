#pragma once

#include "PanelParts.h"
#include "Popups.h"
#include "PresetBrowserPopup.h"
#include "SegmentedMeter.h"
#include "SettingsPanel.h"
#include "WaveformDisplay.h"
#include "keys/KeyDetector.h"
#include "analysis/DuplicateFinder.h"
#include "theme/OZMLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>

class DovAudioProcessor;

/** The instrument's face: every control at a fixed place on a 400 x 710 panel, wired to the
    processor, following it when its state changes elsewhere (undo, redo, a restored project). */
class DovEditorContent : public juce::Component,
                         public juce::FileDragAndDropTarget,
                         public juce::TooltipClient,
                         private juce::Timer
{
public:
    explicit DovEditorContent (DovAudioProcessor&);
    ~DovEditorContent() override;

    static constexpr int baseWidth = 400, baseHeight = 710;
    static constexpr const char* chooseKickText = "Choose a kick...";

    std::function<void (float)> onScaleChange;
    std::function<void (bool)> onDarkModeChange;
    std::function<void (bool)> onTooltipsChange;

    /** An invisible hit area: hover and click inside its own bounds. */
    class ClickCatcher : public juce::Component,
                         public juce::TooltipClient
    {
    public:
        ClickCatcher();
        std::function<void()> onClick;
        /** A right-click or Ctrl-click; returns true when it was taken (no onClick then). */
        std::function<bool (juce::Point<int>)> onPopupClick;
        std::function<void (bool)> onHover;
        std::function<juce::String()> tooltipSource;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        juce::String getTooltip() override { return tooltipSource ? tooltipSource() : juce::String(); }
    };

    struct Knob
    {
        juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
        juce::Label nameLabel, valueLabel;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    Knob& addKnob (const juce::String& name, const juce::String& parameterId,
                   std::function<juce::String (double)> valueToText);

    void updateTuneReadout();
    void updateOutputReadout();
    /** The kick bar's click: opens the browser, or closes it when open. */
    void toggleBrowser();
    /** "3 kicks added", or, when the groups of copies put some with kicks already in the
        library, "Added 3 kicks (1 is already in your library as NAME)". */
    juce::String importNotice (const juce::Array<juce::File>& added, const ozm::DuplicateFinder::Groups& groups = {}) const;
    /** "Added N kicks (1 is already in your library as NAME)", the name shortened as far as the
        notice needs to be drawn whole. */
    static juce::String oneCopyNotice (int added, const juce::String& copyOf);
    /** Marks the kicks the analysis finds more than once in the library (soon after: the copies
        are found on a thread of their own). */
    void refreshDuplicates();
    /** A search for copies is under way. */
    bool duplicatesSearching() const noexcept { return duplicateFinder != nullptr && duplicateFinder->isSearching(); }
    /** "Kicks like this" for the loaded kick, from its name in the kick bar. */
    void showKickNameMenu();

    static juce::String percentText (double value);
    static juce::String signedPercentText (double value);
    static juce::String tuneText (double semitones);
    static juce::String outputText (double decibels);

    // Kick list and navigation.
    void refreshPresetList();
    void loadKick (const juce::File&);
    /** A kick chosen in the open browser: loaded, and heard when "Play kicks when browsing" is on. */
    void chooseInBrowser (const juce::File&);
    void stepPreset (int delta);
    juce::String displayNameFor (const juce::File&) const;
    void refreshFavoriteState();

    // Tuning every kick to the track's key.
    static const juce::Rectangle<int> keyReadoutArea;
    /** The mark in the kick bar while loudness matching is on. */
    static const juce::Rectangle<int> loudnessMarkArea;
    static constexpr const char* noClearPitchNotice = "No clear pitch in this kick: TUNE set to 0";
    void showTrackKeyMenu();
    void chooseTrackKey (int pitchClass);
    void followTrackKey();

    // Files in and out: drops, the chooser, the browser's library actions and the drag-out.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void importKicks (const juce::Array<juce::File>& files, const juce::String& folder);
    void addKicksWithChooser (const juce::String& folder);
    void removeKick (const juce::File&);
    void createFolder (const juce::String& path);
    void deleteFolder (const juce::String& path);
    void moveKick (const juce::File&, const juce::String& folder);
    /** Takes the star off a kick that was removed or moved away, unless its id still names a
        kick that exists (an installed kick shares its id with a user kick of its name at the root). */
    void dropStarOfGoneKick (const juce::String& id);
    /** Renders the loaded kick through the current settings into a wav and starts the system
        drag; returns the file written (for tests), or an empty file when nothing was written. */
    juce::File dragOut();
    void showNotice (const juce::String& message);

    /** Where a notice goes: one line in the box inside the big circle, else two lines there,
        else a wider box; text that still does not fit is shortened at its end. */
    struct NoticeLayout
    {
        juce::Rectangle<float> box;
        float textWidth = 0.0f;
        int maxLines = 1;
    };
    static NoticeLayout layoutNotice (const juce::String& message);
    static juce::Font noticeFont();
    static bool noticeFitsWhole (const juce::String& message);

    /** The loaded kick's key, moved by TUNE. */
    ozm::KeyResult tuneShiftedKey() const;
    static ozm::KeyResult shiftKey (ozm::KeyResult key, float semitones);

    /** Re-applies the colours copied into components with setColour. */
    void applyThemeColours();
    void refreshUndoRedoEnablement();

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    juce::String getTooltip() override;
    /** "Matched: +18.0 dB (quieter than the limit)." for the kick name's tooltip. */
    juce::String matchedLoudnessText() const;

    static const juce::Rectangle<int> kickBarArea;

    // Members in construction order (the panel's children).
    std::unique_ptr<ozm::popups::FileChooser> fileChooser;
    juce::String statusMessage;
    juce::uint32 statusExpiryMs = 0;
    // The like-list is ranked again as results arrive, but not at every one: ranking a big
    // library takes a while, and results come several times a second.
    bool likeRerankDue = false;
    juce::uint32 lastLikeRankMs = 0, likeRankCostMs = 0;
    bool fileDragHover = false;
    ozm::OZMLookAndFeel lookAndFeel;
    juce::SharedResourcePointer<ozm::Fonts::TypefaceCache> fonts;
    DovAudioProcessor& processor;

    struct PanelTexture
    {
        juce::Image image;
        int width = 0, height = 0;
        bool dark = false;
    } panelTexture;

    juce::ComboBox kickList;
    KickNameLabel kickNameLabel;
    ClickCatcher kickNameClick;
    juce::Rectangle<int> prevArrowArea, nextArrowArea;
    int pressedArrow = 0;
    std::map<int, juce::File> idToFile;
    ClickCatcher favoriteStar;
    bool currentIsFavorite = false, starHover = false;
    ozm::PresetBrowserPopup browser;
    juce::OwnedArray<Knob> knobs;
    bool hoverPrev = false, hoverNext = false;
    ozm::WaveformDisplay waveform;
    bool flashActive = false;
    int timerTicks = 0; // tests tell an idle panel from a stopped one
    TuneSlider tuneSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> tuneAttachment;
    juce::Label tuneReadout;
    juce::Slider outputSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputAttachment;
    juce::Label outputReadout;
    ozm::SegmentedMeter meter;
    HeaderIconButton randomiseButton { 0 }, undoButton { 1 }, redoButton { 2 }, compareButton { 3 };
    bool canUndo = false, canRedo = false;
    GearButton gearButton;
    ozm::SettingsPanel settingsPanel;
    GrainOverlay grainOverlay;

private:
    void timerCallback() override;
    void analysisArrived();
    void rerankLikeList();
    void kickChosen();
    void showLoadedSample();
    void followProcessorState();
    void updateArrowHover (juce::Point<int>);
    const juce::Image& texture (float pixelScale);
    void paintKickBar (juce::Graphics&);
    std::vector<juce::File> rankBySound (const juce::File& kick);

    juce::Path logo;
    std::unique_ptr<ozm::DuplicateFinder> duplicateFinder;

    /** Dropped kicks whose copies the notice is to name once they are analysed. */
    struct ImportAwaited
    {
        juce::Array<juce::File> added;
        bool groupsAsked = false; // analysed; the copies search that includes them is under way
        juce::String shown;       // the notice put up at once
    } importAwaited;

    ozm::Broadcaster::Subscription analysisResults; // last: it ends before anything it reaches

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DovEditorContent)
};

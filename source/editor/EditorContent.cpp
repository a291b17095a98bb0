/*
 * Drives the plug-in's main panel: it builds the controls, ties them to the processor's parameters
 * and lays them out at fixed coordinates. User actions go to the processor through callbacks set
 * in the constructor; changes come back through onStateChanged, analysis results and a 33 ms
 * timer, which refresh the labels, waveform and browser. Child components hold lambdas that
 * capture this panel, and the processor holds one too, so the destructor unhooks that one.
 * Analysis results also drive the search for duplicates, the import notice and the re-ranking of
 * the list of similar kicks.
 */
#include "EditorContent.h"
#include "analysis/KickScan.h"

#include <algorithm>

#include "engine/FloatCompare.h"
#include "engine/ParamIDs.h"
#include "engine/PluginProcessor.h"
#include "library/LibraryPaths.h"
#include "theme/Colours.h"

#include <cmath>

// These are panel coordinates. resized() and getTooltip() write the same numbers out again, so a
// change here has to be made there too.
const juce::Rectangle<int> DovEditorContent::kickBarArea { 20, 123, 360, 37 };
const juce::Rectangle<int> DovEditorContent::keyReadoutArea { 293, 123, 36, 37 };
const juce::Rectangle<int> DovEditorContent::loudnessMarkArea { 94, 138, 8, 7 };

namespace
{

/** Half away from zero, as a producer reads a rounded value. */
double roundHalfAway (double x) { return std::round (x); }

// Removing the label's border gives the text the full bounds, which are tight here (the tune
// readout is 14 pixels high). minScale is how far JUCE may squeeze the text sideways before it
// cuts it short.
void setupLabel (juce::Label& label, const juce::Font& font, juce::Justification justification, float minScale)
{
    label.setFont (font);
    label.setJustificationType (justification);
    label.setBorderSize ({});
    label.setMinimumHorizontalScale (minScale);
}
} // namespace

//==============================================================================
DovEditorContent::ClickCatcher::ClickCatcher()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void DovEditorContent::ClickCatcher::mouseEnter (const juce::MouseEvent&)
{
    if (onHover)
        onHover (true);
}

void DovEditorContent::ClickCatcher::mouseExit (const juce::MouseEvent&)
{
    if (onHover)
        onHover (false);
}

void DovEditorContent::ClickCatcher::mouseUp (const juce::MouseEvent& e)
{
    // A release outside the component cancels the click, as it does on a button. Positions are
    // local, so the valid range is 0 up to, but not including, the width and height.
    const auto p = e.getPosition();
    if (p.x < 0 || p.x >= getWidth() || p.y < 0 || p.y >= getHeight())
        return;

    // onPopupClick goes first and says by its result whether it took the click. When it returns
    // false, a right-click falls through and acts as a plain click.
    if ((e.mods.isPopupMenu() || e.mods.isCtrlDown()) && onPopupClick && onPopupClick (p))
        return;

    if (onClick)
        onClick();
}

//==============================================================================
juce::String DovEditorContent::percentText (double value)
{
    // nearbyint follows the current rounding mode, by default half to even, so 0.125 (12.5) reads
    // "12%".
    return juce::String ((int) std::nearbyint (value * 100.0)) + "%";
}

juce::String DovEditorContent::signedPercentText (double value)
{
    // The sign is chosen after rounding, so -0.004 reads "0" and not "-0%". 0.25 reads "+25%", and
    // a negative number brings its own minus.
    const int r = (int) std::nearbyint (value * 100.0);
    if (r == 0)
        return "0";
    return (r > 0 ? "+" : "") + juce::String (r) + "%";
}

juce::String DovEditorContent::tuneText (double v)
{
    // Rounded to whole cents first, so that the tests for zero and for a whole semitone see the
    // value as it will be shown: 0.004 becomes "0 st" and 2.001 becomes "+2 st".
    const double d = roundHalfAway (v * 100.0) / 100.0;
    if (ozm::approximatelyEqual (d, 0.0))
        return "0 st";

    const juce::String sign = d > 0.0 ? "+" : "";
    const double whole = std::round (d);
    if (ozm::approximatelyEqual (d, whole))
        return sign + juce::String ((int) whole) + " st";

    // 1.5 is written as "1.50" and trimmed to "+1.5 st". The loop cannot reach the decimal point,
    // because whole numbers have already returned above.
    auto number = juce::String (d, 2);
    while (number.endsWithChar ('0'))
        number = number.dropLastCharacters (1);
    return sign + number + " st";
}

juce::String DovEditorContent::outputText (double x)
{
    if (x <= -59.9)
        return "-INF";
    // -0.04 rounds to a negative zero, which compares equal to 0.0 and is replaced by the positive
    // one.
    const double tenths = std::round (x * 10.0) / 10.0;
    return juce::String (tenths == 0.0 ? 0.0 : tenths, 1) + " dB"; // never "-0.0 dB"
}

//==============================================================================
DovEditorContent::DovEditorContent (DovAudioProcessor& p)
    : processor (p),
      browser (p.favoritesStore, *p.analysis),
      meter ([&p] { return juce::jmax (p.meterLevelLeft.load (std::memory_order_relaxed),
                                       p.meterLevelRight.load (std::memory_order_relaxed)); }),
      settingsPanel (p.releaseInfo)
{
    using namespace ozm;
    // The look-and-feel is a member of this class, so the destructor has to detach it before the
    // members go.
    setLookAndFeel (&lookAndFeel);
    popups::markAsHost (*this);

    // Added without being made visible: the list keeps the ids and names of the kicks, and
    // kickNameLabel shows the chosen one's text.
    addChildComponent (kickList);
    kickList.setWantsKeyboardFocus (false);
    kickList.setTextWhenNothingSelected (chooseKickText);
    kickList.setTextWhenNoChoicesAvailable ("No presets installed");
    kickList.onChange = [this] { kickChosen(); };

    addAndMakeVisible (kickNameLabel);
    kickNameLabel.setText (chooseKickText, juce::dontSendNotification);
    setupLabel (kickNameLabel, Fonts::semiBold (16.5f).withExtraKerningFactor (0.04848485f), juce::Justification::centred, 0.75f);
    kickNameLabel.setInterceptsMouseClicks (false, false);

    addAndMakeVisible (kickNameClick);
    kickNameClick.tooltipSource = [this] { return getTooltip(); };
    kickNameClick.onClick = [this] { toggleBrowser(); };
    kickNameClick.onPopupClick = [this] (juce::Point<int> p)
    {
        // p is relative to the click area, which starts at x 90, while keyReadoutArea is in panel
        // coordinates. A click at 210 becomes 300, inside the readout's 293 to 328. With no kick
        // loaded and the click elsewhere, the result is false and the browser opens as on a left
        // click.
        if (keyReadoutArea.contains (kickNameClick.getBounds().getPosition() + p))
            showTrackKeyMenu();
        else if (processor.samplePath.isNotEmpty())
            showKickNameMenu();
        else
            return false;
        return true;
    };

    addAndMakeVisible (favoriteStar);
    favoriteStar.tooltipSource = [this] { return getTooltip(); };
    favoriteStar.onClick = [this]
    {
        if (processor.samplePath.isEmpty())
            return;
        // The store changes first, then the star and the browser read it again; in the other order
        // both would show the old state.
        processor.favoritesStore.toggleFavorite (FavoritesStore::idForFile (juce::File (processor.samplePath)));
        refreshFavoriteState();
        browser.favoritesChanged();
    };
    favoriteStar.onHover = [this] (bool h)
    {
        starHover = h;
        repaint (kickBarArea);
    };

    addChildComponent (browser);
    // The browser reports what the user asked for, and the work on files and on the processor is
    // done by this class's own methods.
    browser.onKickChosen = [this] (const juce::File& f) { chooseInBrowser (f); };
    browser.onReplay = [this] { processor.auditionKick(); };
    browser.onChanged = [this] { refreshFavoriteState(); };
    browser.onFolderOpened = [this] { refreshFavoriteState(); };
    browser.onAddKicks = [this] (const juce::String& folder) { addKicksWithChooser (folder); };
    browser.onRemoveKick = [this] (const juce::File& f) { removeKick (f); };
    browser.onCreateFolder = [this] (const juce::String& path) { createFolder (path); };
    browser.onDeleteFolder = [this] (const juce::String& path) { deleteFolder (path); };
    browser.onMoveKick = [this] (const juce::File& f, const juce::String& folder) { moveKick (f, folder); };

    const auto tooltips = std::array<const char*, 4> {
        "TRANSIENT sharpens the front of the kick. Turn it up for more click and snap in the attack. Double-click to reset.",
        "PUNCH thickens the body and adds low-end weight, the part of a kick you feel rather than hear. Double-click to reset.",
        "LENGTH shortens the tail and leaves the attack alone. Turn it down for a tight kick. Fully up is the whole sample.",
        "TONE tilts the whole kick darker or brighter. It is applied last, after TRANSIENT and PUNCH, so brightening never feeds the saturation. Double-click to reset."
    };
    // The order of these calls is the order on the panel, since resized() places each knob by its
    // index.
    addKnob ("TRANSIENT", ParamIDs::transientAmount, percentText).slider.setTooltip (tooltips[0]);
    addKnob ("PUNCH", ParamIDs::punchAmount, percentText).slider.setTooltip (tooltips[1]);
    addKnob ("LENGTH", ParamIDs::lengthAmount, percentText).slider.setTooltip (tooltips[2]);
    addKnob ("TONE", ParamIDs::toneAmount, signedPercentText).slider.setTooltip (tooltips[3]);

    addAndMakeVisible (waveform);
    waveform.keyboardState = &processor.keyboardState;
    waveform.onDragOut = [this] { dragOut(); };
    waveform.setTooltip ("Click to hear the loaded kick. Drag it out to drop the processed kick into your project as a wav, exactly as the knobs have it.");

    addAndMakeVisible (tuneSlider);
    tuneSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    tuneSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    tuneSlider.onValueChange = [this] { updateTuneReadout(); };
    // The state is saved as a drag begins, before the value moves, so that one undo takes back the
    // whole drag.
    tuneSlider.onDragStart = [this] { processor.pushUndoState(); };
    tuneSlider.getProperties().set ("ozmBipolar", true);
    tuneSlider.setDoubleClickReturnValue (true, 0.0);
    tuneAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.apvts, ParamIDs::tuneSemitones, tuneSlider);
    tuneSlider.setTooltip ("TUNE pitches the kick up or down an octave. It snaps to whole semitones, and holding SHIFT tunes in cents. Tuning down makes the kick longer and tuning up makes it shorter, the way a sampler does it. Double-click to return to the kick's own pitch.");

    addAndMakeVisible (tuneReadout);
    setupLabel (tuneReadout, Fonts::regular (16.0f), juce::Justification::centredRight, 0.7f);
    tuneReadout.setInterceptsMouseClicks (false, false);
    updateTuneReadout();

    addAndMakeVisible (outputSlider);
    outputSlider.onDragStart = [this] { processor.pushUndoState(); };
    outputSlider.setDoubleClickReturnValue (true, 0.0);
    outputAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.apvts, ParamIDs::outputGainDb, outputSlider);
    outputSlider.onValueChange = [this] { updateOutputReadout(); };
    outputSlider.setTooltip ("OUTPUT sets the level DOV leaves at. The meter underneath shows what is actually going out. Double-click to return to 0 dB.");

    addAndMakeVisible (outputReadout);
    setupLabel (outputReadout, Fonts::regular (16.0f), juce::Justification::centredLeft, 0.7f);
    outputReadout.setInterceptsMouseClicks (false, false);
    // Needed at the start: the attachment has already loaded the parameter's value by the time
    // onValueChange is set, so that first change did not reach the readout.
    updateOutputReadout();

    addAndMakeVisible (meter);

    addAndMakeVisible (gearButton);
    gearButton.setWantsKeyboardFocus (false);
    gearButton.setTooltip ("Settings: window size, light or dark look, tooltips, matched loudness, and checking for updates");
    gearButton.onClick = [this]
    {
        settingsPanel.showMatchLoudness (processor.isMatchingLoudness()); // the project's, which a host may have restored
        settingsPanel.showPlayWhenBrowsing (processor.playWhenBrowsing.load()); // another instance may have changed it
        settingsPanel.setVisible (! settingsPanel.isVisible());
        if (settingsPanel.isVisible())
            settingsPanel.toFront (false);
    };

    for (auto* b : { &randomiseButton, &undoButton, &redoButton, &compareButton })
    {
        addAndMakeVisible (b);
        b->setWantsKeyboardFocus (false);
    }
    // refreshUndoRedoEnablement touches a button only when its stack's state differs from canUndo
    // or canRedo, so the buttons have to start out agreeing with those flags.
    undoButton.setEnabled (false);
    redoButton.setEnabled (false);
    randomiseButton.setTooltip ("Roll TRANSIENT, PUNCH, LENGTH and TONE to new values. One press is one undo step, and it never changes the loaded kick or the output level.");
    undoButton.setTooltip ("Undo the last change");
    redoButton.setTooltip ("Redo");
    compareButton.setTooltip ("Compare with the unprocessed kick (TRANSIENT, PUNCH, LENGTH and TONE bypassed)");
    compareButton.setClickingTogglesState (true);
    // Takes over a comparison that was already on when the window opened, without running onClick.
    compareButton.setToggleState (processor.compareActive.load(), juce::dontSendNotification);

    // JUCE flips a toggling button before it calls onClick, so the state read here is the new one.
    compareButton.onClick = [this] { processor.compareActive = compareButton.getToggleState(); };
    randomiseButton.onClick = [this]
    {
        processor.randomise();
        refreshUndoRedoEnablement();
    };
    undoButton.onClick = [this]
    {
        processor.undo();
        refreshUndoRedoEnablement();
    };
    redoButton.onClick = [this]
    {
        processor.redo();
        refreshUndoRedoEnablement();
    };
    // The processor outlives this panel and keeps the callback, so the destructor clears it.
    processor.onStateChanged = [this] { followProcessorState(); };

    addChildComponent (settingsPanel);
    settingsPanel.onClose = [this] { settingsPanel.setVisible (false); };
    settingsPanel.onScaleChosen = [this] (float s) { if (onScaleChange) onScaleChange (s); };
    settingsPanel.onDarkModeChosen = [this] (bool d) { if (onDarkModeChange) onDarkModeChange (d); };
    settingsPanel.onTooltipsChosen = [this] (bool t) { if (onTooltipsChange) onTooltipsChange (t); };
    settingsPanel.onPlayWhenBrowsingChosen = [this] (bool on) { processor.setPlayWhenBrowsing (on); };
    settingsPanel.onMatchLoudnessChosen = [this] (bool on)
    {
        processor.setMatchLoudness (on);
        repaint (kickBarArea);
    };

    // Walks the knobs, so it comes after the addKnob calls.
    applyThemeColours();

    addAndMakeVisible (grainOverlay);
    grainOverlay.toFront (false);

    analysisResults = processor.analysis->onResults ([this] { analysisArrived(); });

    browser.rankBySound = [this] (const juce::File& kick) { return rankBySound (kick); };
    duplicateFinder = std::make_unique<ozm::DuplicateFinder> (processor.analysis->backgroundStore());
    duplicateFinder->onFound = [this] (const ozm::DuplicateFinder::Groups& groups)
    {
        browser.model.setDuplicates (groups);
        browser.repaint();
        // Results of other searches arrive here too. The import's notice waits until
        // analysisArrived has asked for its groups and no search is still running; importAwaited
        // is then emptied, so later results leave the notice alone.
        if (importAwaited.groupsAsked && ! duplicateFinder->isSearching())
        {
            // Said again only when there is more to say, and never over another notice.
            const auto named = importNotice (importAwaited.added, groups);
            if (named != importAwaited.shown && (statusMessage.isEmpty() || statusMessage == importAwaited.shown))
                showNotice (named);
            importAwaited = {};
        }
    };

    refreshPresetList();
    showLoadedSample();
    followTrackKey();
    startTimer (33);
    // Setting the size calls resized(), which places the children, so this stays after they have
    // been created.
    setSize (baseWidth, baseHeight);
    setWantsKeyboardFocus (true);
}

DovEditorContent::~DovEditorContent()
{
    // The finder goes first, because its callback reaches into the browser and the import state,
    // which are still whole at this point.
    duplicateFinder.reset();
    fileChooser.reset(); // it draws with the look-and-feel
    processor.onStateChanged = nullptr;
    stopTimer();
    setLookAndFeel (nullptr);
}

// Creates one rotary control with its name and value labels, owned by knobs, and binds it to a
// parameter. The reference returned stays good as more knobs are added, because each Knob is its
// own heap object.
DovEditorContent::Knob& DovEditorContent::addKnob (const juce::String& name, const juce::String& parameterId,
                                                   std::function<juce::String (double)> valueToText)
{
    auto* knob = knobs.add (std::make_unique<Knob>());
    addAndMakeVisible (knob->slider);
    knob->slider.setColour (juce::Slider::rotarySliderFillColourId, ozm::Colours::accent());
    knob->slider.setColour (juce::Slider::thumbColourId, ozm::Colours::accent());
    knob->slider.onDragStart = [this] { processor.pushUndoState(); };

    // A parameter's default is kept in the range 0 to 1, while the slider works in the parameter's
    // own units, hence the conversion.
    if (auto* param = processor.apvts.getParameter (parameterId))
        knob->slider.setDoubleClickReturnValue (true, param->convertFrom0to1 (param->getDefaultValue()));

    knob->nameLabel.setText (name, juce::dontSendNotification);
    setupLabel (knob->nameLabel, ozm::Fonts::bold (13.0f).withExtraKerningFactor (0.023076924f), juce::Justification::centred, 0.92f);
    knob->nameLabel.setColour (juce::Label::textColourId, ozm::Colours::panelInk());
    addAndMakeVisible (knob->nameLabel);

    setupLabel (knob->valueLabel, ozm::Fonts::regular (14.0f), juce::Justification::centred, 1.0f);
    knob->valueLabel.setColour (juce::Label::textColourId, ozm::Colours::panelInkMuted());
    addAndMakeVisible (knob->valueLabel);

    // The callback captures pointers into the same Knob that owns the slider, so they last as long
    // as the callback can be called.
    auto* slider = &knob->slider;
    auto* valueLabel = &knob->valueLabel;
    knob->slider.onValueChange = [slider, valueLabel, valueToText]
    {
        valueLabel->setText (valueToText (slider->getValue()), juce::dontSendNotification);
    };

    knob->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.apvts, parameterId, knob->slider);
    // Written once directly: if the attachment found the slider already at the parameter's value,
    // no change was reported and the label would stay empty.
    knob->valueLabel.setText (valueToText (knob->slider.getValue()), juce::dontSendNotification);
    return *knob;
}

// Components keep the colours they were given, so this has to run again after the theme changes. A
// colour set in addKnob has to be set here as well, or the knobs would keep the old look.
void DovEditorContent::applyThemeColours()
{
    using namespace ozm::Colours;
    kickNameLabel.setColour (juce::Label::textColourId, screenText());
    outputSlider.setColour (juce::Slider::trackColourId, accent());
    outputSlider.setColour (juce::Slider::backgroundColourId, accentDeep());
    outputSlider.setColour (juce::Slider::thumbColourId, screenText());
    outputReadout.setColour (juce::Label::textColourId, screenText());
    tuneReadout.setColour (juce::Label::textColourId, panelInk());

    for (auto* knob : knobs)
    {
        knob->slider.setColour (juce::Slider::rotarySliderFillColourId, accent());
        knob->slider.setColour (juce::Slider::thumbColourId, accent());
        knob->nameLabel.setColour (juce::Label::textColourId, panelInk());
        knob->valueLabel.setColour (juce::Label::textColourId, panelInkMuted());
    }

    settingsPanel.refreshThemeColours();
    settingsPanel.refreshUpdateTab();
}

// The numbers are pixels of the panel at its base size, independent of the current width and
// height; only the browser, the settings panel and the grain overlay follow the real bounds.
void DovEditorContent::resized()
{
    kickList.setBounds (20, 123, 360, 37);
    kickNameLabel.setBounds (107, 123, 186, 37);
    kickNameClick.setBounds (90, 123, 245, 37);
    // The arrows are not components but areas that the mouse handlers test. They end where
    // kickNameClick begins and begin where it ends (x 90 to 334), so that it does not take their
    // clicks.
    prevArrowArea = { 20, 123, 45, 37 };
    nextArrowArea = { 335, 123, 45, 37 };
    favoriteStar.setBounds (73, 133, 17, 17);

    for (int i = 0; i < knobs.size(); ++i)
    {
        // Columns are 90 wide, so the fourth knob has x = 290: its labels span 290 to 379 and its
        // 68-pixel dial, inset by 11, starts at 301.
        const int x = 20 + 90 * i;
        knobs[i]->slider.setBounds (x + 11, 212, 68, 68);
        knobs[i]->nameLabel.setBounds (x, 182, 90, 16);
        knobs[i]->valueLabel.setBounds (x, 280, 90, 17);
    }

    waveform.setBounds (93, 317, 214, 214);
    tuneSlider.setBounds (20, 554, 360, 20);
    tuneReadout.setBounds (240, 536, 140, 14);
    outputSlider.setBounds (116, 612, 246, 20);
    outputReadout.setBounds (35, 628, 62, 20);
    meter.setBounds (116, 639, 246, 9);
    randomiseButton.setBounds (26, 22, 20, 20);
    undoButton.setBounds (52, 22, 20, 20);
    redoButton.setBounds (78, 22, 20, 20);
    compareButton.setBounds (104, 22, 20, 20);
    gearButton.setBounds (352, 22, 20, 20);

    browser.setBounds (getLocalBounds());
    settingsPanel.setBounds (getLocalBounds());
    grainOverlay.setBounds (getLocalBounds());
}

//==============================================================================
void DovEditorContent::toggleBrowser()
{
    if (browser.isVisible())
    {
        browser.hide();
        return;
    }

    processor.favoritesStore.refresh(); // stars set by other instances
    browser.favoritesChanged();
    browser.setBounds (getLocalBounds());
    // Made visible before the focus is asked for, because JUCE gives keyboard focus only to a
    // component that is showing.
    browser.setVisible (true);
    browser.layout();
    browser.clampScroll();
    browser.toFront (true);
    browser.grabKeyboardFocus();
    browser.repaint();
}

// Called when analysis results come in. It updates the browser, then decides whether this is the
// moment to look for copies and whether the list of similar kicks may be ranked again.
void DovEditorContent::analysisArrived()
{
    auto& service = *processor.analysis;
    browser.setAnalysisProgress (service.getProgress());
    browser.analysesChanged(); // the rows read what arrived, once, before the next paint

    // The import notice names copies once the new kicks are in the store: their copies are
    // then looked for as every copies mark is.
    ozm::analysis::KickAnalysis known;
    // A kick deleted since its import counts as finished, or the notice would wait for an analysis
    // that cannot come. groupsAsked limits this to one request per import.
    if (! importAwaited.added.isEmpty() && ! importAwaited.groupsAsked
        && std::all_of (importAwaited.added.begin(), importAwaited.added.end(),
                        [&] (const juce::File& f) { return service.peekAnalysis (f, known) || ! f.existsAsFile(); }))
    {
        importAwaited.groupsAsked = true;
        refreshDuplicates();
    }
    // Otherwise copies are found once the library's analysis has caught up, not at every result.
    else if (service.getNumPending() == 0)
    {
        refreshDuplicates();
    }

    // A like-list takes in the kicks analysed since, where it is scrolled to: at once when the
    // library is done, otherwise at most every second or so, so that ranking thousands of kicks
    // never takes more than a fifth of the message thread while the analysis runs.
    if (browser.model.isShowingLike())
    {
        // Marked as due before the timing test, so that when the test says it is too early,
        // timerCallback picks the ranking up later even if no further result arrives.
        likeRerankDue = true;
        const auto sinceLast = juce::Time::getMillisecondCounter() - lastLikeRankMs;
        // A ranking that took 400 ms holds the next one back for 2000 ms; one that took 50 ms
        // falls under the floor of 1000 ms. The unsigned subtraction stays right when the
        // millisecond counter wraps.
        if (service.getNumPending() == 0 || sinceLast >= juce::jmax ((juce::uint32) 1000, 5 * likeRankCostMs))
            rerankLikeList();
    }

    browser.repaint();
    repaint (kickBarArea);
}

void DovEditorContent::rerankLikeList()
{
    // Cleared before the early return, so that a list closed in the meantime does not leave the
    // timer trying again at each tick.
    likeRerankDue = false;
    if (! browser.model.isShowingLike())
        return;
    const auto kick = browser.model.likeKick();
    const auto& all = browser.model.getEntries();
    // The entry is looked up again by its file. If the kick is no longer among the entries, the
    // list stays as it is.
    if (const auto it = std::find_if (all.begin(), all.end(), [&kick] (const ozm::BrowserEntry& e) { return e.file == kick; });
        it != all.end())
    {
        const auto start = juce::Time::getMillisecondCounter();
        browser.model.showLike (*it, rankBySound (kick));
        browser.clampScroll();
        browser.repaint();
        // Taken after the work, so the pause is counted from the end of a ranking, and the cost
        // covers building the list as well as measuring the sounds.
        lastLikeRankMs = juce::Time::getMillisecondCounter();
        likeRankCostMs = lastLikeRankMs - start;
    }
}

// Ranked by the analysis's sound prints: the same measure and order as dov-kicks similar.
std::vector<juce::File> DovEditorContent::rankBySound (const juce::File& kick)
{

    // Each entry of the browser's model is a candidate, the kick itself included if it is listed.
    std::vector<juce::File> files;
    files.reserve (browser.model.getEntries().size());
    for (const auto& e : browser.model.getEntries())
        files.push_back (e.file);

    // What the store lacks may be this instance's newest results, or not analysed yet: the key
    // cache answers the first and queues the second.
    auto& service = *processor.analysis;
    return ozm::scan::rankBySound (kick, files, &service.messageThreadStore(), [&service] (const juce::File& f, ozm::analysis::KickAnalysis& out)
    {
        // Kicks queued by this lookup report back through analysisArrived, which ranks the list
        // again with them in it.
        return service.lookupAnalysis (f, out);
    });
}

void DovEditorContent::showKickNameMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Kicks like this");
    // The menu answers later, when the window may already be closed, hence the safe pointer.
    // Dismissing the menu gives 0 and does nothing.
    ozm::popups::showMenu (menu, *this, kickNameLabel.getBounds(), [safe = juce::Component::SafePointer<DovEditorContent> (this)] (int result)
    {
        if (safe == nullptr || result != 1)
            return;
        // toggleBrowser would hide a browser that is already open, so it is called only when none
        // is showing.
        if (! safe->browser.isVisible())
            safe->toggleBrowser();
        safe->browser.showKicksLike (juce::File (safe->processor.samplePath));
    });
}

void DovEditorContent::updateTuneReadout()
{
    tuneReadout.setText (tuneText (tuneSlider.getValue()), juce::dontSendNotification);
    // The key readout lies in the kick bar, and the key moves with TUNE (see tuneShiftedKey).
    repaint (kickBarArea);
}

void DovEditorContent::updateOutputReadout()
{
    outputReadout.setText (outputText (outputSlider.getValue()), juce::dontSendNotification);
}

// The timer calls this about thirty times a second, which also catches undo steps pushed by a knob
// drag. Comparing with the stored flags keeps the buttons from being set each time.
void DovEditorContent::refreshUndoRedoEnablement()
{
    const bool undoable = ! processor.undoStack.empty();
    const bool redoable = ! processor.redoStack.empty();

    if (undoable != canUndo)
    {
        canUndo = undoable;
        undoButton.setEnabled (undoable);
    }
    if (redoable != canRedo)
    {
        canRedo = redoable;
        redoButton.setEnabled (redoable);
    }
}

void DovEditorContent::showLoadedSample()
{
    const auto& buffer = processor.kickSound.buffer;
    if (buffer.getNumSamples() > 0)
        waveform.setSample (buffer);
    else
        waveform.setSample (juce::AudioBuffer<float>());
}

// Brings the panel in line after the processor's state has changed as a whole, for instance by an
// undo. Nothing here writes back to the processor's sample.
void DovEditorContent::followProcessorState()
{
    const juce::File current (processor.samplePath);
    for (const auto& [id, file] : idToFile)
    {
        // Only the file names are compared, not their folders. With no match, the list and the
        // label keep what they showed.
        if (file.getFileName() == current.getFileName())
        {
            // Without a notification: otherwise onChange would run kickChosen for a kick the
            // processor already has.
            kickList.setSelectedId (id, juce::dontSendNotification);
            kickNameLabel.setText (kickList.getItemText (kickList.indexOfItemId (id)), juce::dontSendNotification);
            break;
        }
    }

    showLoadedSample();
    browser.setCurrentFile (current);
    followTrackKey();
    refreshFavoriteState();
    refreshUndoRedoEnablement();
    repaint();
}

void DovEditorContent::timerCallback()
{
    ++timerTicks;
    meter.tick();
    const auto now = juce::Time::getMillisecondCounter();
    if (likeRerankDue && now - lastLikeRankMs >= juce::jmax ((juce::uint32) 1000, 5 * likeRankCostMs))
        rerankLikeList();
    const juce::uint32 elapsed = now - processor.lastTriggerMs.load (std::memory_order_relaxed);
    // Runs from 0 to 1 over 450 ms after a trigger, so 225 ms gives 0.5, and it stays at 1 from
    // 450 ms on.
    const float phase = elapsed <= 449 ? (float) elapsed / 450.0f : 1.0f;

    // flashActive still holds the previous tick's answer, which gives one more repaint with the
    // phase at 1. Without it the waveform would stop at the flash's last partial step.
    if (phase < 1.0f || flashActive)
    {
        waveform.triggerPhase = phase;
        waveform.repaint();
    }
    flashActive = phase < 1.0f;

    refreshUndoRedoEnablement();

    // Once per machine, whichever window asks first: the kick analyses had to be rebuilt.
    if (const auto notice = processor.analysis->takeNotice(); notice.isNotEmpty())
        showNotice (notice);

    if (statusMessage.isNotEmpty() && statusExpiryMs < now)
    {
        statusMessage.clear();
        repaint();
    }
}

//==============================================================================
bool DovEditorContent::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    // While the settings are open or the browser has a pending file, the up and down keys are not
    // handled here, so the list behind does not move.
    const bool overlayBlocks = settingsPanel.isVisible() || browser.pendingFile.isNotEmpty();

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        if (overlayBlocks)
            return false;
        if (browser.isVisible())
            browser.moveSelection (code == juce::KeyPress::upKey ? -1 : +1, true); // heard, as a click would be
        else
            stepPreset (code == juce::KeyPress::upKey ? -1 : +1);
        return true;
    }

    if (code == juce::KeyPress::returnKey && browser.isVisible() && browser.pendingFile.isEmpty())
    {
        browser.hide();
        return true;
    }

    const auto mods = key.getModifiers();
    if (mods.isCommandDown())
    {
        // Clearing this bit turns an ASCII lower-case letter into its capital ('z', 0x7A, becomes
        // 'Z', 0x5A), so both key codes match. Z with Shift is redo, the same as Y.
        const int letter = code & ~0x20;
        if (letter == 'Z' && ! mods.isShiftDown())
        {
            processor.undo();
            refreshUndoRedoEnablement();
            return true;
        }
        if (letter == 'Y' || (letter == 'Z' && mods.isShiftDown()))
        {
            processor.redo();
            refreshUndoRedoEnablement();
            return true;
        }
    }
    // Unused keys are reported as not handled, so that JUCE can offer them further up.
    return false;
}

void DovEditorContent::updateArrowHover (juce::Point<int> p)
{
    const bool prev = prevArrowArea.contains (p);
    const bool next = nextArrowArea.contains (p);
    // Mouse moves come in quick succession, so the cursor and the bar are touched only when the
    // pointer enters or leaves an arrow.
    if (prev == hoverPrev && next == hoverNext)
        return;

    hoverPrev = prev;
    hoverNext = next;
    setMouseCursor ((prev || next) ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint (kickBarArea);
}

void DovEditorContent::mouseMove (const juce::MouseEvent& e)
{
    updateArrowHover (e.getPosition());
}

void DovEditorContent::mouseDown (const juce::MouseEvent& e)
{
    // Takes the focus back after another control had it, so that the up and down keys reach
    // keyPressed again.
    grabKeyboardFocus();
    const auto p = e.getPosition();
    pressedArrow = prevArrowArea.contains (p) ? -1 : (nextArrowArea.contains (p) ? +1 : 0);
}

void DovEditorContent::mouseUp (const juce::MouseEvent& e)
{
    // The step happens only when press and release are on the same arrow; dragging off it, or
    // across to the other one, cancels.
    const int pressed = pressedArrow;
    pressedArrow = 0;
    const auto p = e.getPosition();
    if (pressed == +1 && nextArrowArea.contains (p))
        stepPreset (+1);
    else if (pressed == -1 && prevArrowArea.contains (p))
        stepPreset (-1);
}

//==============================================================================
ozm::KeyResult DovEditorContent::shiftKey (ozm::KeyResult key, float t)
{
    if (! key.valid || ozm::approximatelyEqual (t, 0.0f))
        return key;

    // t is in semitones, twelve to a doubling. A 55 Hz key (note 33) with t = 0.75 becomes about
    // 57.4 Hz and m = 33.75, so the nearest note is 34 at -25 cents.
    const double f = key.hz * std::pow (2.0, (double) t / 12.0);
    if (f <= 0.0)
        return key;

    const double m = 12.0 * std::log2 (f / 440.0) + 69.0;
    // A shift that leaves the MIDI range 0 to 127 returns the key unshifted, with its note, cents
    // and hz still agreeing with one another.
    if (m < 0.0 || m > 127.0)
        return key;

    key.note = juce::jlimit (0, 127, (int) std::round (m));
    key.cents = (float) ((m - key.note) * 100.0);
    key.hz = f;
    return key;
}

ozm::KeyResult DovEditorContent::tuneShiftedKey() const
{
    ozm::KeyResult key;
    {
        // The lock covers only the copy, and the arithmetic runs after it is released, since
        // anyone waiting on a spin lock burns processor time.
        const juce::SpinLock::ScopedLockType lock (processor.keyLock);
        key = processor.currentKey;
    }
    return shiftKey (key, processor.getRawParam (ozm::ParamIDs::tuneSemitones));
}

juce::String DovEditorContent::getTooltip()
{
    if (browser.isVisible())
        return {};

    // The name area and the star use this method as their tooltip source, so the position is taken
    // relative to the panel and not to the child under the mouse.
    const auto p = getMouseXYRelative();
    if (prevArrowArea.contains (p))
        return "Previous kick in the list";
    if (nextArrowArea.contains (p))
        return "Next kick in the list";
    // The edges are inclusive: 20 to 379 and 123 to 159 are the pixels of kickBarArea. The arrows
    // lie inside it and have already been answered above.
    if (p.x < 20 || p.x > 379 || p.y < 123 || p.y > 159)
        return {};
    // The same 17 by 17 pixels as favoriteStar's bounds. With no kick loaded the star has nothing
    // to mark, and the browse text is used instead.
    if (processor.samplePath.isNotEmpty() && p.x >= 73 && p.x <= 89 && p.y >= 133 && p.y <= 149)
        return currentIsFavorite ? "Remove this kick from your favorites"
                                 : "Add this kick to your favorites, so it shows on the FAVORITES tab";
    if (p.x >= 293 && p.x <= 328)
    {
        auto text = ozm::mainKeyTooltip (tuneShiftedKey());
        if (! text.endsWithChar ('.'))
            text << ".";
        return text + " Right-click to tune every kick to your track's key.";
    }
    // Right-click's menu is said every time: it is found no other way.
    const juce::String browse = "Click to browse the kicks, right-click for \"Kicks like this\".";
    if (processor.isMatchingLoudness() && processor.samplePath.isNotEmpty())
        return matchedLoudnessText() + " " + browse;
    return browse;
}

juce::String DovEditorContent::matchedLoudnessText() const
{
    const auto lufs = processor.getLoadedKickLoudness();
    // No loudness yet means there is no trim to report, so the text says it is still being
    // measured.
    if (! lufs)
        return "Matched loudness: measuring this kick.";
    const auto trim = processor.loudnessTrimDb();
    // The sign is written separately from the size so that a cut gets a true minus sign: -3.24
    // reads "−3.2 dB", and a trim of zero reads "+0.0 dB".
    auto text = "Matched: " + juce::String (trim < 0.0f ? juce::CharPointer_UTF8 ("\xe2\x88\x92") : juce::CharPointer_UTF8 ("+"))
              + juce::String (std::abs (trim), 1) + " dB";
    // The trim stops at its limits; a kick beyond them plays quieter (or louder) than the rest.
    const float needed = DovAudioProcessor::referenceLoudnessLufs - *lufs;
    // The margin of 0.05 dB is half of the last digit shown, so a kick that misses the limit by
    // less than can be read is not called out.
    if (needed > DovAudioProcessor::maxTrimBoostDb + 0.05f)
        text << " (quieter than the limit)";
    else if (needed < -DovAudioProcessor::maxTrimCutDb - 0.05f)
        text << " (louder than the limit)";
    return text + ".";
}

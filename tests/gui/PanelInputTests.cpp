// The main panel driven through a real window: mouse, wheel and keys go through the window peer.
#include "GuiHarness.h"
#include "engine/ParamIDs.h"

#include <gtest/gtest.h>

using gui::OnScreen;
using P = juce::Point<float>;

namespace
{
// The points here are hard-coded in the panel's own coordinates, so moving a control in the layout
// means moving its point too. This one also serves as neutral ground to release the mouse on.
const P emptyPanelSpot { 200.0f, 306.0f }; // face plate between the knobs and the big circle
const P waveformCentre { 200.0f, 424.0f };
const P prevArrow { 42.0f, 141.0f }, nextArrow { 357.0f, 141.0f };
const P randomiseIcon { 36.0f, 32.0f }, undoIcon { 62.0f, 32.0f }, redoIcon { 88.0f, 32.0f }, compareIcon { 114.0f, 32.0f };
const auto command = juce::ModifierKeys (juce::ModifierKeys::commandModifier);
const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

// Knobs sit in columns 90 wide that start at x = 20, and 45 is half a column. Index 1 gives 20 +
// 90 + 45 = 155, index 3 gives 335.
P knobCentre (int i) { return { 20.0f + 90.0f * (float) i + 45.0f, 246.0f }; }

/** x on the TUNE track for a value in semitones (the slider area is inset by 6 on each side). */
float tuneX (double semitones) { return 26.0f + (float) ((semitones + 12.0) / 24.0) * 348.0f; }

// Each test gets a fresh processor, the panel's content built on it and a window showing that
// content. Tests act through the window, then read the result from the processor or from the
// panel's own members.
struct PanelFixture : ::testing::Test
{
    // Shared state is reset before anything is built: the colour flag and the two files outlive a
    // test, so a processor or panel built first could start from what an earlier test left behind.
    PanelFixture()
    {
        ozm::Colours::detail::darkModeFlag() = false;
        DovAudioProcessor::getUiPrefsFile().deleteFile();
        DovAudioProcessor::getUiPrefsFile().getSiblingFile ("favorites.xml").deleteFile(); // stars of an earlier test
        processor = std::make_unique<DovAudioProcessor>();
        content = std::make_unique<DovEditorContent> (*processor);
        screen = std::make_unique<OnScreen> (*content);
        screen->click (emptyPanelSpot); // a click on the face takes keyboard focus, as a user's would
    }

    // Teardown runs against the order of construction: the window refers to the content and the
    // content refers to the processor, so each goes before the thing it uses.
    ~PanelFixture() override
    {
        screen.reset();
        content.reset();
        processor.reset();
    }

    // Gives the value in the parameter's own units, such as semitones or decibels, not the 0 to 1
    // range a host works with.
    float raw (const char* id) const { return processor->getRawParam (id); }
    // Takes a value in the parameter's own units. The id must name an existing parameter, as the
    // pointer is used unchecked. No undo step comes from this, which lets tests prepare values and
    // still count steps exactly.
    void setRaw (const char* id, float value)
    {
        auto* p = processor->apvts.getParameter (id);
        // The host-facing setter expects a normalised value, hence the conversion. Pumping
        // afterwards lets queued updates reach the panel before the test reads a label.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
        OnScreen::pump();
    }
    juce::String loadedName() const { return juce::File (processor->samplePath).getFileName(); }
    // Searches the id-to-file map for the processor's current path. Ids start at 1, so 0 is free
    // to mean that the loaded kick is not in the list.
    int listIndexOfLoaded() const
    {
        for (const auto& [id, file] : content->idToFile)
            if (file.getFullPathName() == processor->samplePath)
                return id;
        return 0;
    }

    std::unique_ptr<DovAudioProcessor> processor;
    std::unique_ptr<DovEditorContent> content;
    std::unique_ptr<OnScreen> screen;
};
} // namespace

// The formatters are called as plain functions, so this test needs neither the fixture nor a
// window.
TEST (PanelTexts, ValueTextsFollowTheRoundingRules)
{
    struct Case { juce::String (*format) (double); double value; const char* text; };
    // The rows sit close to the edges of each rule. Output turns to -INF somewhere between -59.8
    // and -59.9, and -0.04 dB must round to 0.0 without keeping its minus sign. 0.125 is exact in
    // binary, so 12.5% is a true tie.
    const Case cases[] = {
        { DovEditorContent::percentText, 0.5, "50%" },
        { DovEditorContent::percentText, 0.125, "12%" },     // ties go to even
        { DovEditorContent::percentText, 1.0, "100%" },
        { DovEditorContent::signedPercentText, 0.0, "0" },
        { DovEditorContent::signedPercentText, 0.004, "0" },
        { DovEditorContent::signedPercentText, 0.35, "+35%" },
        { DovEditorContent::signedPercentText, -0.2, "-20%" },
        { DovEditorContent::tuneText, -0.5, "-0.5 st" },
        { DovEditorContent::tuneText, 12.0, "+12 st" },
        { DovEditorContent::tuneText, -12.0, "-12 st" },
        { DovEditorContent::tuneText, 0.001, "0 st" },
        { DovEditorContent::tuneText, 1.5, "+1.5 st" },
        { DovEditorContent::tuneText, -0.25, "-0.25 st" },
        { DovEditorContent::tuneText, 3.0, "+3 st" },
        { DovEditorContent::tuneText, 0.005, "+0.01 st" },   // half away from zero
        { DovEditorContent::outputText, -59.9, "-INF" },
        { DovEditorContent::outputText, -60.0, "-INF" },
        { DovEditorContent::outputText, -59.8, "-59.8 dB" },
        { DovEditorContent::outputText, 0.0, "0.0 dB" },
        { DovEditorContent::outputText, -6.5, "-6.5 dB" },
        { DovEditorContent::outputText, 12.0, "12.0 dB" },
        { DovEditorContent::outputText, -0.04, "0.0 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.format (c.value), juce::String (c.text)) << c.value;
}

// Parameters are changed from the processor's side here, so this covers the way from parameter to
// label. Index 3 is the knob that shows the tone amount.
TEST_F (PanelFixture, LabelsFollowTheParameters)
{
    setRaw (ozm::ParamIDs::toneAmount, 0.35f);
    setRaw (ozm::ParamIDs::tuneSemitones, -0.5f);
    setRaw (ozm::ParamIDs::outputGainDb, -60.0f);
    EXPECT_EQ (content->knobs[3]->valueLabel.getText(), "+35%");
    EXPECT_EQ (content->tuneReadout.getText(), "-0.5 st");
    EXPECT_EQ (content->outputReadout.getText(), "-INF");
}

// The track gives 348 / 24 = 14.5 pixels to a semitone. A drag to 2.4 must land on 2 without shift
// and stay near 2.4 with it.
TEST_F (PanelFixture, TuneDragSnapsToSemitonesUnlessShiftIsHeld)
{
    const float y = 564.0f;
    screen->down ({ tuneX (0.0), y });
    screen->dragTo ({ tuneX (2.4), y });
    screen->up ({ tuneX (2.4), y });
    EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::tuneSemitones), 2.0f);
    EXPECT_EQ (processor->undoStack.size(), 1u) << "a drag is one undo step";

    // This drag starts at 2.0 because the first one left the thumb there. Shift is passed with the
    // press, the move and the release, as it would be when held throughout.
    screen->down ({ tuneX (2.0), y }, shift);
    screen->dragTo ({ tuneX (2.4), y }, shift);
    screen->up ({ tuneX (2.4), y }, shift);
    // The tolerance of 0.04 semitones is about 0.6 of a pixel, enough for a pointer position
    // rounded to whole pixels. The next check makes sure the value did not snap to a whole
    // semitone.
    EXPECT_NEAR (raw (ozm::ParamIDs::tuneSemitones), 2.4f, 0.04f);
    EXPECT_NE (std::round (raw (ozm::ParamIDs::tuneSemitones)), raw (ozm::ParamIDs::tuneSemitones));
}

TEST_F (PanelFixture, EachWheelEventMovesTuneOneSemitone)
{
    const P onTune { 100.0f, 564.0f };
    // A value between semitones makes the first step show its rounding: 0.3 goes to 0 and then to
    // 1, where adding one without rounding would give 1.3.
    setRaw (ozm::ParamIDs::tuneSemitones, 0.3f);

    struct Step { float dy, dx; bool reversed; float expected; };
    const Step steps[] = {
        { 0.05f, 0.0f, false, 1.0f },   // from 0.3: rounded first, then one up
        { 0.9f, 0.0f, false, 2.0f },    // a big flick is still one semitone
        { -0.05f, 0.0f, false, 1.0f },
        { 0.05f, 0.0f, true, 0.0f },    // reversed wheels are turned round
        { 0.01f, 0.2f, false, 1.0f },   // the larger axis decides
        { 0.0f, 0.0f, false, 1.0f },    // no movement, no change
    };
    // The steps share one parameter, so each expected value builds on the row before: 0.3, 1, 2,
    // 1, 0, 1, 1. Reordering the rows means working the values out again.
    for (const auto& s : steps)
    {
        screen->wheel (onTune, s.dy, {}, s.dx, s.reversed);
        EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::tuneSemitones), s.expected) << s.dy << " " << s.dx;
    }

    // Tune is at 1 here, so eleven events reach 12 and the other nine push against the end of the
    // range.
    for (int i = 0; i < 20; ++i)
        screen->wheel (onTune, 1.0f);
    EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::tuneSemitones), 12.0f) << "the range ends at +12";
}

TEST_F (PanelFixture, ArrowsStepOnlyWhenPressAndReleaseAreOnTheSameArrow)
{
    // With three kicks or more, the previous, current and next entries are all different, so a
    // step in either direction shows up as a changed index.
    ASSERT_GE (content->idToFile.size(), 3u);
    const int start = listIndexOfLoaded();
    // An index of 0 would mean the loaded kick is not in the list, and the comparisons below would
    // then prove nothing.
    ASSERT_GT (start, 0);

    screen->move (prevArrow);
    screen->down (prevArrow);
    screen->dragTo (nextArrow);
    screen->up (nextArrow);
    EXPECT_EQ (listIndexOfLoaded(), start) << "pressing one arrow and releasing on the other steps nowhere";

    // The same rule with the release on bare panel instead of the other arrow: the press alone
    // must not step.
    screen->down (prevArrow);
    screen->dragTo (emptyPanelSpot);
    screen->up (emptyPanelSpot);
    EXPECT_EQ (listIndexOfLoaded(), start);

    screen->click (nextArrow);
    // Ids run from 1 to the size of the map, so the entry after the last one is 1. With 5 kicks, 2
    // is followed by 3 and 5 by 1.
    EXPECT_EQ (listIndexOfLoaded(), start == (int) content->idToFile.size() ? 1 : start + 1);
    EXPECT_EQ (content->kickNameLabel.getText(), content->kickList.getText());
}

TEST_F (PanelFixture, ArrowsWrapAroundTheList)
{
    const int count = (int) content->idToFile.size();
    // Loading goes through the panel, not straight to the processor, so the panel knows its
    // position before the arrow is clicked. The lookup relies on the highest id being equal to the
    // count.
    content->loadKick (content->idToFile.at (count));
    screen->click (nextArrow);
    EXPECT_EQ (listIndexOfLoaded(), 1);
    screen->click (prevArrow);
    EXPECT_EQ (listIndexOfLoaded(), count);
}

TEST_F (PanelFixture, ChoosingAKickResetsTheShapingButKeepsTuneAndOutput)
{
    // All four values are away from zero, so a value that was reset can be told from one that was
    // kept.
    setRaw (ozm::ParamIDs::transientAmount, 0.7f);
    setRaw (ozm::ParamIDs::toneAmount, -0.4f);
    setRaw (ozm::ParamIDs::tuneSemitones, 3.0f);
    setRaw (ozm::ParamIDs::outputGainDb, -6.0f);
    const auto before = processor->samplePath;
    // The depth is taken after the parameters are set, so the comparison below counts just what
    // the arrow click adds.
    const auto undoDepth = processor->undoStack.size();

    screen->click (nextArrow);
    EXPECT_NE (processor->samplePath, before);
    EXPECT_EQ (processor->undoStack.size(), undoDepth + 1) << "one undo step per kick change";
    EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::transientAmount), 0.0f);
    EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::toneAmount), 0.0f);
    EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::tuneSemitones), 3.0f);
    EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::outputGainDb), -6.0f);

    // Undo brings the kick and its settings back, and the panel follows.
    EXPECT_TRUE (screen->key (juce::KeyPress ('z', command, 0)));
    OnScreen::pump();
    EXPECT_EQ (processor->samplePath, before);
    EXPECT_EQ (content->kickNameLabel.getText(), content->kickList.getText());
    // The check above shows that label and list agree with each other. This one ties them to the
    // earlier kick, since both could agree on the wrong name.
    EXPECT_EQ (content->kickList.getText(), content->displayNameFor (juce::File (before)));
    EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::transientAmount), 0.7f);
}

TEST_F (PanelFixture, UpAndDownStepUnlessTheSettingsAreOpen)
{
    const int start = listIndexOfLoaded();
    const int count = (int) content->idToFile.size();
    EXPECT_TRUE (screen->key (juce::KeyPress (juce::KeyPress::downKey)));
    // Next index with wrap-around for ids that start at 1. With 5 kicks, 2 gives 2 % 5 + 1 = 3 and
    // 5 gives 5 % 5 + 1 = 1.
    EXPECT_EQ (listIndexOfLoaded(), start % count + 1);
    EXPECT_TRUE (screen->key (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (listIndexOfLoaded(), start);

    // While the settings show, the key must be reported as not handled as well as leave the kick
    // alone, so both the return value and the index are checked.
    content->settingsPanel.setVisible (true);
    EXPECT_FALSE (screen->key (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_FALSE (screen->key (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (listIndexOfLoaded(), start);
    // The settings are hidden again first, so that the refusal below can be put down to the
    // pending removal alone.
    content->settingsPanel.setVisible (false);

    content->browser.pendingFile = "/some/kick.wav"; // a removal confirmation is showing
    EXPECT_FALSE (screen->key (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (listIndexOfLoaded(), start);
}

TEST_F (PanelFixture, UndoRedoShortcuts)
{
    EXPECT_TRUE (screen->key (juce::KeyPress ('z', command, 0))) << "handled even with nothing to undo";

    setRaw (ozm::ParamIDs::punchAmount, 0.0f);
    // The state has to be pushed between the two changes: the step stores punch at 0.0, so undo
    // returns there and redo goes to 0.8. Setting the parameter adds no step by itself.
    processor->pushUndoState();
    setRaw (ozm::ParamIDs::punchAmount, 0.8f);

    struct Step { juce::KeyPress key; float punch; };
    // The rows alternate between undo and redo, so punch swings between 0.0 and 0.8 and a shortcut
    // that did nothing would leave the wrong value. Shift turns command-Z into redo, while
    // command-Y redoes with or without it.
    const Step steps[] = {
        { juce::KeyPress ('z', command, 0), 0.0f },
        { juce::KeyPress ('y', command, 0), 0.8f },
        { juce::KeyPress ('Z', command, 0), 0.0f },                                     // letters ignore case
        { juce::KeyPress ('z', command.withFlags (juce::ModifierKeys::shiftModifier), 0), 0.8f },
        { juce::KeyPress ('z', command, 0), 0.0f },
        { juce::KeyPress ('y', command.withFlags (juce::ModifierKeys::shiftModifier), 0), 0.8f },
    };
    for (const auto& s : steps)
    {
        EXPECT_TRUE (screen->key (s.key)) << s.key.getTextDescription();
        EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::punchAmount), s.punch) << s.key.getTextDescription();
    }
    // Keys without a meaning here must come back unhandled: a command key that has no shortcut,
    // and Z without the command modifier.
    EXPECT_FALSE (screen->key (juce::KeyPress ('q', command, 0)));
    EXPECT_FALSE (screen->key (juce::KeyPress ('z')));
}

TEST_F (PanelFixture, KnobDragIsOneUndoStepAndUndoButtonsFollowWithinATick)
{
    EXPECT_FALSE (content->undoButton.isEnabled());
    EXPECT_FALSE (content->redoButton.isEnabled());

    const auto c = knobCentre (1);
    screen->down (c);
    // Ten moves of 6 pixels upwards make up one gesture of 60. If each move pushed its own state,
    // the stack would hold more than the single step expected below.
    for (int i = 1; i <= 10; ++i)
        screen->dragTo (c.translated (0.0f, -6.0f * (float) i));
    screen->up (c.translated (0.0f, -60.0f));
    EXPECT_GT (raw (ozm::ParamIDs::punchAmount), 0.2f);
    EXPECT_EQ (processor->undoStack.size(), 1u);

    OnScreen::pump (80); // the 33 ms timer picks up a change made by a drag
    EXPECT_TRUE (content->undoButton.isEnabled());

    screen->click (undoIcon);
    EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::punchAmount), 0.0f);
    // No pump comes between the click and these checks, so undo and redo must refresh the buttons
    // themselves instead of leaving it to the timer.
    EXPECT_FALSE (content->undoButton.isEnabled());
    EXPECT_TRUE (content->redoButton.isEnabled());
    screen->click (redoIcon);
    EXPECT_GT (raw (ozm::ParamIDs::punchAmount), 0.2f);
    EXPECT_TRUE (content->undoButton.isEnabled());
    EXPECT_FALSE (content->redoButton.isEnabled());
}

TEST_F (PanelFixture, DoubleClickReturnsAKnobToItsDefault)
{
    // The value is moved off its default first, otherwise the test would pass even if the
    // double-click did nothing. Length has a default of 1.0, so a reset to zero would be caught
    // too.
    setRaw (ozm::ParamIDs::lengthAmount, 0.3f);
    screen->doubleClick (knobCentre (2));
    EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::lengthAmount), 1.0f);

    setRaw (ozm::ParamIDs::outputGainDb, -12.0f);
    screen->doubleClick ({ 200.0f, 622.0f });
    EXPECT_FLOAT_EQ (raw (ozm::ParamIDs::outputGainDb), 0.0f);
}

TEST_F (PanelFixture, RandomiseIsOneUndoStepAndLeavesKickTuneAndOutput)
{
    // Tune and output get values other than zero, so randomising would be caught whether it
    // changed them or reset them.
    setRaw (ozm::ParamIDs::tuneSemitones, -2.0f);
    setRaw (ozm::ParamIDs::outputGainDb, -3.0f);
    const auto kick = processor->samplePath;
    const auto before = processor->captureSnapshot();

    screen->click (randomiseIcon);
    const auto after = processor->captureSnapshot();
    EXPECT_EQ (processor->undoStack.size(), 1u);
    EXPECT_TRUE (content->undoButton.isEnabled()) << "enablement refreshed at once, not at the next tick";
    // Fails if all four shaping values are unchanged. A single one may happen to keep its value,
    // so they are not checked one by one.
    EXPECT_FALSE (after.transient == before.transient && after.punch == before.punch
                  && after.length == before.length && after.tone == before.tone);
    EXPECT_EQ (processor->samplePath, kick);
    EXPECT_FLOAT_EQ (after.tune, -2.0f);
    EXPECT_FLOAT_EQ (after.outputDb, -3.0f);

    screen->click (undoIcon);
    const auto undone = processor->captureSnapshot();
    EXPECT_FLOAT_EQ (undone.transient, before.transient);
    EXPECT_FLOAT_EQ (undone.tone, before.tone);
}

// Compare is a switch, so the second click has to turn it off again. The stack must stay empty, or
// undo would step through listening comparisons instead of edits.
TEST_F (PanelFixture, CompareTogglesTheBypassAndIsNoUndoStep)
{
    screen->click (compareIcon);
    EXPECT_TRUE (processor->compareActive.load());
    EXPECT_TRUE (content->compareButton.getToggleState());
    screen->click (compareIcon);
    EXPECT_FALSE (processor->compareActive.load());
    EXPECT_TRUE (processor->undoStack.empty());
}

TEST_F (PanelFixture, ClickOnTheCirclePlaysTheKickUntilRelease)
{
    auto& keys = processor->keyboardState;
    // The disc is centred on (200, 424) with radius 107. This point is 105 away on both axes,
    // about 148 in a straight line, so it lies outside the disc but inside the square around it.
    const P corner { 95.0f, 319.0f }; // inside the component, outside the disc: the whole square plays

    for (auto p : { waveformCentre, corner })
    {
        screen->move (p);
        screen->down (p);
        // The press shows up as note 60 on channel 1 of the shared keyboard state. Both that note
        // and the pressed look must end with the release.
        EXPECT_TRUE (keys.isNoteOn (1, 60));
        EXPECT_TRUE (content->waveform.isPressed());
        screen->up (p);
        EXPECT_FALSE (keys.isNoteOn (1, 60));
        EXPECT_FALSE (content->waveform.isPressed());
    }
}

TEST_F (PanelFixture, DraggingOffTheCircleStartsOneDragOutPerGesture)
{
    int dragOuts = 0;
    // The callback is replaced by a counter, so leaving the circle is recorded without starting a
    // real drag out of the window.
    content->waveform.onDragOut = [&] { ++dragOuts; };
    auto& keys = processor->keyboardState;

    screen->down (waveformCentre);
    screen->dragTo (waveformCentre.translated (0.0f, -100.0f)); // still inside the circle (radius 107)
    EXPECT_EQ (dragOuts, 0);
    EXPECT_TRUE (keys.isNoteOn (1, 60));

    // 112 is just past the radius of 107, where the 100 above was still inside. Crossing the edge
    // ends the note and starts the drag-out in the same move.
    screen->dragTo (waveformCentre.translated (0.0f, -112.0f));
    EXPECT_EQ (dragOuts, 1);
    EXPECT_FALSE (keys.isNoteOn (1, 60)) << "the note stops when the drag-out starts";

    screen->dragTo (waveformCentre);
    screen->dragTo (waveformCentre.translated (0.0f, -150.0f));
    screen->up (waveformCentre.translated (0.0f, -150.0f));
    EXPECT_EQ (dragOuts, 1) << "coming back and leaving again neither plays nor drags again";
    EXPECT_FALSE (keys.isNoteOn (1, 60));

    // A new press starts a new gesture, so the limit of one drag-out is lifted. This one leaves
    // sideways, at 110 from the centre.
    screen->down (waveformCentre);
    screen->dragTo (waveformCentre.translated (110.0f, 0.0f));
    screen->up (waveformCentre.translated (110.0f, 0.0f));
    EXPECT_EQ (dragOuts, 2) << "the next press may drag out again";
}

TEST_F (PanelFixture, FollowsAHostRestoringAProject)
{
    ASSERT_GE (content->idToFile.size(), 2u);
    // A second processor stands in for the saved project: it loads another kick and its state is
    // handed to the first, as a host would do. The fixture must start on a kick other than entry
    // 2, or nothing would change.
    DovAudioProcessor other;
    const auto target = content->idToFile.at (2);
    ASSERT_TRUE (other.loadSample (target));
    juce::MemoryBlock state;
    other.getStateInformation (state);

    // This has to be a copy. A reference would follow the restored kick, and the comparison below
    // would set the new peaks against themselves.
    const auto peaksBefore = content->waveform.getPeaks();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    OnScreen::pump (50);

    EXPECT_EQ (processor->samplePath, target.getFullPathName());
    EXPECT_EQ (content->kickList.getSelectedId(), 2);
    EXPECT_EQ (content->kickNameLabel.getText(), content->displayNameFor (target));
    EXPECT_EQ (content->browser.currentId, ozm::FavoritesStore::idForFile (target));
    const auto& peaks = content->waveform.getPeaks();
    // Stops the test if the counts differ, since the loop below uses one index for both arrays.
    ASSERT_EQ (peaks.size(), peaksBefore.size());
    bool changed = false;
    for (int i = 0; i < peaks.size(); ++i)
        changed = changed || peaks[i].max != peaksBefore[i].max;
    EXPECT_TRUE (changed) << "the big circle shows the restored kick";
}

TEST_F (PanelFixture, KickBarTooltipsDependOnThePointer)
{
    // The first four points lie on parts of the kick bar, each with its own tip. The last is just
    // below the bar, where the tip must be empty.
    struct Case { P at; const char* tip; };
    const Case cases[] = {
        { prevArrow, "Previous kick in the list" },
        { nextArrow, "Next kick in the list" },
        { { 200.0f, 141.0f }, "Click to browse the kicks, right-click for \"Kicks like this\"." },
        { { 81.0f, 141.0f }, "Add this kick to your favorites, so it shows on the FAVORITES tab" },
        { { 200.0f, 170.0f }, "" },
    };
    for (const auto& c : cases)
    {
        screen->pointAt (c.at);
        auto* under = content->getComponentAt (c.at.toInt());
        auto* client = dynamic_cast<juce::TooltipClient*> (under);
        // The component under the pointer has to be able to give a tooltip, even where the text is
        // empty. Stopping here avoids a call through a null pointer.
        ASSERT_NE (client, nullptr) << c.at.toString();
        EXPECT_EQ (client->getTooltip(), juce::String (c.tip)) << c.at.toString();
    }

    // The text over the key readout depends on the kick that is loaded, so the start of either
    // message is accepted.
    screen->pointAt ({ 310.0f, 141.0f });
    EXPECT_TRUE (content->getTooltip().startsWith ("No clear pitch could be found in this kick. ")
                 || content->getTooltip().startsWith ("Detected key: "));

    screen->click ({ 81.0f, 141.0f }); // the star
    EXPECT_TRUE (content->currentIsFavorite);
    screen->pointAt ({ 81.0f, 142.0f });
    EXPECT_EQ (content->getTooltip(), "Remove this kick from your favorites");
}

TEST (PanelKey, TuneMovesTheShownKey)
{
    // An A1 at 55 Hz, MIDI note 33. One semitone up is 55 * 2^(1/12), about 58.27 Hz and note 34,
    // while 0.3 of a semitone stays on note 33 and shows as 30 cents.
    ozm::KeyResult a1;
    a1.valid = true;
    a1.hz = 55.0;
    a1.note = 33;

    const auto up = DovEditorContent::shiftKey (a1, 1.0f);
    EXPECT_EQ (up.note, 34);
    EXPECT_NEAR (up.cents, 0.0f, 0.01f);
    EXPECT_NEAR (up.hz, 55.0 * std::pow (2.0, 1.0 / 12.0), 1e-9);

    const auto fine = DovEditorContent::shiftKey (a1, 0.3f);
    EXPECT_EQ (fine.note, 33);
    EXPECT_NEAR (fine.cents, 30.0f, 0.01f);

    EXPECT_EQ (DovEditorContent::shiftKey (a1, 0.0f).hz, 55.0);
    // A result that was never filled in must stay invalid after a shift, so no key appears for a
    // kick without a clear pitch.
    ozm::KeyResult invalid;
    EXPECT_FALSE (DovEditorContent::shiftKey (invalid, 5.0f).valid);

    ozm::KeyResult low = a1;
    // MIDI note 0 is about 8.18 Hz. An octave below 8.5 is 4.25 Hz, which has no MIDI note, so the
    // key must come back unshifted.
    low.hz = 8.5; // below MIDI note 0 once tuned down: left as it was
    EXPECT_EQ (DovEditorContent::shiftKey (low, -12.0f).hz, 8.5);
}

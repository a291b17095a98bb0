#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "KickSound.h"
#include "KickVoice.h"
#include "ParamIDs.h"
#include "ShapingChain.h"
#include "update/ReleaseInfoService.h"
#include "analysis/AnalysisService.h"
#include "keys/KeyDetector.h"
#include "library/FavoritesStore.h"
#include "library/KickLibrary.h"

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <vector>

/** The DOV instrument: one kick voice, the shaping chain and their parameters. */
class DovAudioProcessor : public juce::AudioProcessor
{
public:
    DovAudioProcessor();
    ~DovAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "DOV"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 2.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    /** The one program, "Default": the six controls back to their defaults as one undo step. */
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int) override { return "Default"; } // validators and preset menus want a name
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Decodes a file and makes it the kick; false (and nothing changed) when it can't be read
        or is not a kick (see ozm::openWholeAudioFile). */
    bool loadSample (const juce::File& file);

    /** The post-voice shaping chain, in place, with the given units (live or offline). */
    void applyPostVoiceChain (juce::AudioBuffer<float>& buffer, ozm::TransientShaper& transient,
                              ozm::PunchProcessor& punch, ozm::ToneTilt& tone,
                              float gainStart, float gainEnd, float mix) const noexcept;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    /** One undo step: the six raw parameter values and the loaded kick. */
    struct Snapshot
    {
        float transient = 0.0f, punch = 0.0f, length = 1.0f, tone = 0.0f, outputDb = 0.0f, tune = 0.0f;
        juce::String samplePath;
    };

    struct RandomRange
    {
        const char* id;
        float minimum, maximum;
    };

    /** What randomise rolls, in order; the kick, TUNE and OUTPUT are never touched. */
    static const std::array<RandomRange, 4> kRandomRanges;
    static constexpr size_t kMaxUndoSteps = 64;

    Snapshot captureSnapshot() const;
    void applySnapshot (const Snapshot&);
    void pushUndoState();
    void undo();
    void redo();
    void randomise();

    //==============================================================================
    // The track key: a per-project pitch class (ozm::trackkey) that every kick change tunes to.
    /** Sets it, or ozm::trackkey::off; a key tunes the loaded kick at once, as one undo step.
        False when the loaded kick has no clear pitch (TUNE is then set to 0). */
    bool setTrackKey (int pitchClass);
    /** Sets TUNE so the loaded kick's detected pitch lands on the track key, without an undo
        step of its own (a kick change has pushed one). False, with TUNE 0, for no clear pitch. */
    bool tuneToTrackKey();
    ozm::KeyResult loadedKickKey() const;
    /** The TUNE that lands the loaded kick, whose key is given, on the track key. */
    float trackKeyTune (const ozm::KeyResult& loadedKey) const;

    //==============================================================================
    // Level-matched playback: a trim before the shaping that brings every kick to the library's
    // reference loudness, so comparing kicks compares sounds, not levels. OUTPUT applies on top.
    /** The installed kicks' level: BS.1770 momentary maximum with every control at its default. */
    static constexpr float referenceLoudnessLufs = -13.0f;
    /** A trim never boosts a quiet file's noise by more than this, nor cuts by more than the other. */
    static constexpr float maxTrimBoostDb = 18.0f, maxTrimCutDb = 30.0f;

    /** Turns matching on or off for this project; the trim eases to its new value. Message thread. */
    void setMatchLoudness (bool on);
    bool isMatchingLoudness() const noexcept { return matchLoudness.load(); }
    /** The loaded kick's measured loudness, or none while it is unknown (the kick then plays
        untrimmed). atOnce for a kick that has just been loaded and is not sounding; otherwise the
        trim eases in. Message thread. */
    void setLoadedKickLoudness (std::optional<float> lufs, bool atOnce);
    std::optional<float> getLoadedKickLoudness() const;
    /** The trim in force for the loaded kick, in dB: 0 when matching is off or its loudness unknown. */
    float loudnessTrimDb() const;
    /** Asks the analysis for the loaded kick's loudness (message thread); a figure found moves
        the trim at once when atOnce, else eases it in. */
    void refreshLoadedKickLoudness (bool atOnce);

    //==============================================================================
    // The global UI preferences (ozm::UiPrefs).
    static juce::File getUiPrefsFile();
    void saveGlobalUiPref (const juce::String& key, const juce::var& value);
    void setShowTooltips (bool show);

    /** Reads "ui.xml" into uiScale, uiDarkMode and showTooltips (done once at construction). */
    void loadGlobalUiPrefs();

    /** The LENGTH value of today's curve that gives the fade an old project's value gave. */
    static float convertLegacyLength (float storedLength, int curveVersion);

    //==============================================================================
    // The kick library (ozm::library).
    juce::File getPresetsFolder() const { return ozm::library::presetsFolder(); }
    juce::Array<juce::File> scanPresets() const { return ozm::library::scanInstalledKicks (getPresetsFolder()); }
    static juce::StringArray supportedAudioExtensions() { return ozm::library::supportedAudioExtensions(); }
    static bool isUserKick (const juce::File& f) { return ozm::library::isUserKick (f); }
    static juce::String userKickFolderOf (const juce::File& f) { return ozm::library::userKickFolderOf (f); }
    static juce::File userKickFolderFile (const juce::String& folder) { return ozm::library::userKickFolderFile (folder); }
    juce::Array<juce::File> scanUserKicks() const { return ozm::library::scanUserKicks(); }
    juce::StringArray scanUserFolders() const { return ozm::library::scanUserFolders(); }
    juce::Array<juce::File> importUserKicks (const juce::Array<juce::File>& files, const juce::String& folder) const
    {
        return ozm::library::importUserKicks (files, folder);
    }

    /** Raw (real-world) value of a parameter. */
    float getRawParam (const char* id) const noexcept;

    //==============================================================================
    // Members in construction order. Public: what the editor reads and writes. Private: what only
    // the audio thread and loadSample use.
    std::function<void()> onStateChanged;
    juce::AudioProcessorValueTreeState apvts;
    std::atomic<bool> compareActive { false };

private:
    float processMix = 1.0f;
    float previousProcessMix = 1.0f;
    std::atomic<double> currentSampleRate { 44100.0 }; // read by the message thread too (track key)

public:
    ozm::KickSound kickSound;

private:
    ozm::KickVoice voice;
    juce::SpinLock sampleLock;
    ozm::TransientShaper transientShaper;
    ozm::PunchProcessor punchProcessor;
    ozm::ToneTilt toneTilt;

public:
    ozm::FavoritesStore favoritesStore;
    ozm::KeyResult currentKey;
    juce::SpinLock keyLock;
    /** The process's analysis, shared with every other instance in it. */
    ozm::AnalysisService::Shared analysis;
    ozm::ReleaseInfoService releaseInfo; // outlives every editor

private:
    ozm::Broadcaster::Subscription analysisResults; // the loaded kick's loudness, awaited
    juce::AudioFormatManager formatManager;

public:
    juce::MidiKeyboardState keyboardState;
    juce::String samplePath; // written on the message thread under savedKickLock
    juce::String instanceId;
    // Atomic because hosts save state from other threads.
    std::atomic<float> uiScale { 1.0f };
    std::atomic<bool> uiScaleChosen { false }; // a size picked in any instance, not the desktop's
    std::atomic<bool> uiDarkMode { false };
    std::atomic<bool> showTooltips { true };
    std::atomic<int> trackKey { -1 }; // ozm::trackkey::off, or 0..11
    std::vector<Snapshot> undoStack, redoStack;
    std::atomic<juce::uint32> lastTriggerMs { 0 };

private:
    float previousOutputGain = 1.0f;
    std::atomic<bool> matchLoudness { false };
    std::atomic<float> loudnessTrimTarget { 1.0f }; // linear; the audio thread eases towards it
    std::atomic<bool> loudnessTrimJump { false };   // take the target at the next block
    float loudnessTrim = 1.0f;                      // audio thread
    std::atomic<float> loadedKickLoudness { std::numeric_limits<float>::quiet_NaN() }; // LUFS; NaN: unknown
    void updateLoudnessTrim (bool atOnce);
    /** The trim over one block, easing towards its target; audio thread. */
    void applyLoudnessTrim (juce::AudioBuffer<float>& buffer) noexcept;

public:
    std::atomic<float> meterLevelLeft { 0.0f };
    std::atomic<float> meterLevelRight { 0.0f };

private:
    // What getStateInformation, which hosts may call from any thread, reads of the kick: the
    // message thread writes samplePath and kickLoaded under the lock.
    juce::SpinLock savedKickLock;
    bool kickLoaded = false;

    friend struct DovProcessorProbe; // tests' view of the audio-thread state

    static juce::String makeInstanceId();
    void setParameterAsGesture (const char* id, float rawValue);
    void stepHistory (std::vector<Snapshot>& from, std::vector<Snapshot>& to);
    void renderVoice (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;
    void updateMeters (const juce::AudioBuffer<float>& buffer) noexcept;
    void setSamplePath (const juce::String& path);

    /** The state's child for each parameter that has one (the first); later ones are removed. */
    std::map<juce::String, juce::XmlElement*> parameterChildren (juce::XmlElement& state) const;

    // Per-block values derived from controls, recomputed only when their inputs change.
    bool cachesValid = false;
    float cachedTune = 0.0f;
    int cachedDecayBlockSize = -1;
    float cachedDecay = 1.0f;

    struct RawParams
    {
        std::atomic<float>* transient = nullptr;
        std::atomic<float>* punch = nullptr;
        std::atomic<float>* length = nullptr;
        std::atomic<float>* tone = nullptr;
        std::atomic<float>* tune = nullptr;
        std::atomic<float>* outputDb = nullptr;
    } raw;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DovAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DovAudioProcessor)
};

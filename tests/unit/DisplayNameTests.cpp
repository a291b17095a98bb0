#include <gtest/gtest.h>

#include "library/DisplayName.h"

namespace
{
struct NameCase
{
    const char* fileName;
    const char* displayName;
};

void expectNames (std::initializer_list<NameCase> cases)
{
    for (const auto& c : cases)
        EXPECT_EQ (ozm::makePresetDisplayName (juce::CharPointer_UTF8 (c.fileName)),
                   juce::String (juce::CharPointer_UTF8 (c.displayName)))
            << "file name: \"" << c.fileName << "\"";
}
} // namespace

TEST (DisplayName, DocumentedExamples)
{
    expectNames ({
        { "Kick 01.wav", "KICK 01" },
        { "OZM_Deep_Kick_7.wav", "DEEP KICK 07" },
        { "Techno - Punchy Kick 3.wav", "TECHNO - PUNCHY KICK 03" },
        { "Rumble - Kick.wav", "RUMBLE - KICK" },
        { "BD12_Sub.aif", "BD12 - SUB" },
        { "K9.wav", "K9 - KICK" },
        { "BD 4.wav", "BD 04" },
        { "Bass-Drum_12.wav", "BASS DRUM 12" },
        { "Sub Kick 009.wav", "SUB KICK 009" },
        { "Kick 123.wav", "KICK 123" },
        { "Deep_Kick_0.wav", "DEEP KICK 00" },
        { "kick_one_shot.wav", "KICK" },
        { "OZM_Kick_1.wav", "KICK 01" },
        { "one_shot.wav", "ONE SHOT" },
        { "Dark Oneshot.wav", "DARK ONESHOT" },
        { "HARD_KICK_OneShot_5.wav", "HARD KICK ONESHOT 05" },
        { "808.wav", "808" },
        { "Ab12cd_x.wav", "AB12CD X" },
        { "Sub.Kick.wav", "SUB.KICK" },
        { "A - B - C.wav", "A - B C" },
        { "Punch 7 - 2.wav", "PUNCH 7 - 2" },
        { "Hard - .wav", "HARD" },
        { "___.wav", "___" },
        { "ozm.wav", "OZM" },
        { ".wav", ".wav" },
    });
}

TEST (DisplayName, ExtensionAndSeparatorOnlyNames)
{
    expectNames ({
        { ".WAV", ".WAV" },           // nothing before the dot: returned as given, case kept
        { "  .wav", "  .wav" },       // blank before the dot counts as nothing
        { "", "" },
        { "-_- .wav", "-_-" },        // separators only: the trimmed base, upper-cased
        { "Kick", "KICK" },           // no extension at all
        { "  Kick 5  .wav", "KICK 05" },
        { "Deep\tKick\t4.wav", "DEEP KICK 04" },
        { "Deep  __ Kick.wav", "DEEP KICK" },
        { "- Kick.wav", "KICK" },     // a leading hyphen is no label separator
    });
}

TEST (DisplayName, PackPrefixNumbersAndLabels)
{
    expectNames ({
        { "Ozm Deep 2.wav", "DEEP 02" },       // prefix removed in any case
        { "OZM.wav", "OZM" },
        { "ozm_12.wav", "12" },                // one token left: never a number
        { "Kick_12_7.wav", "KICK 12 07" },     // only the last token is the number
        { "Kick 007.wav", "KICK 007" },
        { "BD12.wav", "BD12 - KICK" },
        { "Tech - BD12.wav", "TECH - BD12" },  // an explicit label wins over a code
        { "BD12 Kick 3.wav", "BD12 - KICK 03" },
        { "12BD Sub.wav", "12BD SUB" },
        { "x - - 3.wav", "X - 3" },
        { "Kick_One_Shot_3.wav", "KICK 03" },
        { "Shot Kick Deep.wav", "SHOT KICK DEEP" }, // one other word keeps every word
        { "Oneshot.wav", "ONESHOT" },
    });
}

// Names written in the habits of sample packs (take numbers, keys, codes, doubled separators,
// upper-case extensions), and the installed library's own style: character, name, key.
TEST (DisplayName, SamplePackHabitsAndTheInstalledStyle)
{
    expectNames ({
        { "Bass-Drum_09.wav", "BASS DRUM 09" },
        { "BD12_Rumble.wav", "BD12 - RUMBLE" },
        { "DOV_Kick_Deep_A1.wav", "DOV KICK DEEP A1" },
        { "kick 03 - punchy (F#1).wav", "KICK 03 - PUNCHY (F#1)" },
        { "TECHNO KICK 12 Dm.wav", "TECHNO KICK 12 DM" },
        { "HouseKick_Round-G1.wav", "HOUSEKICK ROUND G1" },
        { "Kick 2.wav", "KICK 02" },
        { "Kick 10.wav", "KICK 10" },
        { "K7.wav", "K7 - KICK" },
        { "OZM_Sub_Kick_4.wav", "SUB KICK 04" },
        { "Techno - Hard Kick 5.wav", "TECHNO - HARD KICK 05" },
        { "Kick_One_Shot.wav", "KICK" },
        { "Sub.Kick.Long.wav", "SUB.KICK.LONG" },
        { "kick_tight_C#2.wav", "KICK TIGHT C#2" },
        { "Minimal - Kick.wav", "MINIMAL - KICK" },
        { "KICK_ROLLER_C2.WAV", "KICK ROLLER C2" },
        { "House_Kick_OneShot_8.wav", "HOUSE KICK ONESHOT 08" },
        { "Peak Time - Kick 14.wav", "PEAK TIME - KICK 14" },
        { "Hard__Kick 11.wav", "HARD KICK 11" },
        { "Classic House - Jack G1.wav", "CLASSIC HOUSE - JACK G1" },
        { "Garage - Two Step D2.wav", "GARAGE - TWO STEP D2" },
        { "Sub 808 - Low End C#1.wav", "SUB 808 - LOW END C#1" },
    });
}

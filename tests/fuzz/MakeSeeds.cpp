// Writes the fuzzers' seed corpora into tests/fuzz/corpus (run by hand when formats change):
//   cmake --build build --target dov_fuzz_seeds && build/tests/dov_fuzz_seeds tests/fuzz/corpus
#include "TestUtils.h"
#include "engine/PluginProcessor.h"
#include "analysis/AnalysisService.h"
#include "tools/AnalysisRows.h"

#include <sqlite3.h>

namespace
{
// Encodes a 0.03 second test kick to a temporary file, then stores it behind one selector byte.
// The load_sample target takes data[0] % 4 as the index of the extension and passes on the rest,
// so the selector has to agree with the format: 2 goes with FLAC.
void writeAudio (const juce::File& dir, juce::AudioFormat& format, const juce::String& name, char selector,
                 int channels, int bits, double rate)
{
    const auto tmp = dir.getChildFile ("tmp" + format.getFileExtensions()[0]);
    {
        std::unique_ptr<juce::FileOutputStream> out (tmp.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), rate, (unsigned int) channels, bits, {}, 0));
        // The writer deletes the stream it was given, so the unique_ptr has to let go of it here;
        // otherwise both would free it.
        out.release();
        auto kick = testutil::makeKick (rate, 0.03, 150.0, 60.0, channels);
        writer->writeFromAudioSampleBuffer (kick, 0, kick.getNumSamples());
    }
    // Read back only after the block above has destroyed the writer, which is what completes the
    // header and closes the file.
    juce::MemoryBlock data;
    tmp.loadFileAsData (data);
    juce::MemoryBlock withSelector (&selector, 1);
    withSelector.append (data.getData(), data.getSize());
    dir.getChildFile (name).replaceWithData (withSelector.getData(), withSelector.getSize());
    tmp.deleteFile();
}
// True only if the file opened and the whole script ran. The handle is closed on both paths,
// because SQLite can hand one out even when opening fails, and closing a null handle does nothing.
bool runSql (const juce::File& f, const char* sql)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open (f.getFullPathName().toRawUTF8(), &db) == SQLITE_OK
                 && sqlite3_exec (db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close (db);
    return ok;
}

/** Analysis databases: one of ours with rows of every kind, and the shapes the store must refuse. */
void writeDatabases (const juce::File& dir)
{
    dir.createDirectory();
    // Builds a database through the real store, then bends it with plain SQL. The inner scope
    // closes the store before runSql opens the same file, so the two never hold it together.
    const auto ours = [&] (const juce::String& name, const char* extra)
    {
        const auto f = dir.getChildFile (name);
        // Starts from an empty file, or a second run would add to the database of the first.
        f.deleteFile();
        {
            ozm::AnalysisStore store (f);
            auto keyOnly = testrows::make (3);
            // The third kind of row: a key without prints, marked by its own version number.
            keyOnly.version = ozm::AnalysisStore::keyOnlyVersion;
            keyOnly.hasPrints = false;
            store.write ({ { "/k/a.wav", testrows::make (1) }, { "/k/b.wav", testrows::make (2, false) }, { "/k/c.wav", keyOnly } });
            store.claim ({ f.getFullPathName() }, 60000);
        }
        if (extra != nullptr)
            runSql (f, extra);
    };
    ours ("ours", nullptr);
    // From here on, an insert into kicks is aborted by the file itself, while its tables and
    // version still look right.
    ours ("ours-with-trigger", "CREATE TRIGGER t BEFORE INSERT ON kicks BEGIN SELECT RAISE (ABORT, 'no'); END;");
    ours ("ours-newer", "PRAGMA user_version = 99;");
    // Well-formed SQL holding values of the wrong shape: a one-byte sound print, a three-byte
    // content print, and a rate that is finite but far beyond audio.
    ours ("ours-bad-values", "UPDATE kicks SET sound = X'00', rate = 1e300; UPDATE contents SET print = zeroblob (3);");
    // The application id and schema version are the store's own and the table names match, so only
    // a look at the columns tells this file apart.
    const auto otherColumns = "PRAGMA application_id = " + juce::String (ozm::AnalysisStore::applicationId) + "; PRAGMA user_version = "
                            + juce::String (ozm::AnalysisStore::schemaVersion) + "; CREATE TABLE kicks (x); CREATE TABLE contents (y); CREATE TABLE meta (z);";
    runSql (dir.getChildFile ("other-columns"), otherColumns.toRawUTF8());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return 1;

    juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory, so the usual call is made
    // from the top of the source tree.
    const juce::File corpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    // Audio: selector byte 0..3 picks .wav .aiff .flac .ogg in the fuzz target.
    const auto audio = corpus.getChildFile ("load_sample");
    audio.createDirectory();
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    writeAudio (audio, wav, "mono16.wav", 0, 1, 16, 44100.0);
    writeAudio (audio, wav, "stereo24.wav", 0, 2, 24, 48000.0);
    // 32 bits makes JUCE's WAV writer store floating-point samples, a different decoding path from
    // the integer files.
    writeAudio (audio, wav, "float32.wav", 0, 1, 32, 22050.0);
    writeAudio (audio, aiff, "mono16.aiff", 1, 1, 16, 44100.0);
    writeAudio (audio, aiff, "stereo24.aiff", 1, 2, 24, 48000.0);
    writeAudio (audio, flac, "mono16.flac", 2, 1, 16, 44100.0);
    writeAudio (audio, flac, "stereo24.flac", 2, 2, 24, 48000.0);
    writeAudio (audio, ogg, "mono.ogg", 3, 1, 16, 44100.0);
    writeAudio (audio, ogg, "stereo.ogg", 3, 2, 16, 48000.0);

    // Project states.
    const auto states = corpus.getChildFile ("state");
    states.createDirectory();
    {
        DovAudioProcessor proc;
        juce::MemoryBlock mb;
        proc.getStateInformation (mb);
        states.getChildFile ("default.bin").replaceWithData (mb.getData(), mb.getSize());

        // Names a kick that does not exist and gives just two parameters, so restoring it has to
        // cope with a missing file and with absent values.
        auto xml = juce::parseXML ("<PARAMETERS samplePath=\"/nonexistent/kick.wav\" uiScale=\"0.75\" uiDarkMode=\"1\" showTooltips=\"0\">"
                                   "<PARAM id=\"lengthAmount\" value=\"0.9\"/><PARAM id=\"tuneSemitones\" value=\"-3.5\"/></PARAMETERS>");
        // Replaces what mb held, so the default state saved above does not run into this one.
        juce::AudioProcessor::copyXmlToBinary (*xml, mb);
        states.getChildFile ("old-project.bin").replaceWithData (mb.getData(), mb.getSize());
    }

    auto text = [&corpus] (const char* dir, const char* name, const char* content)
    {
        const auto f = corpus.getChildFile (dir).getChildFile (name);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (content);
    };
    text ("ui_xml", "ui.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<DOV_UI uiScale=\"0.75\" uiDarkMode=\"1\" showTooltips=\"0\"/>\r\n");
    // The second id carries a folder path and an escaped ampersand, so mutations start from both.
    text ("favorites_xml", "favorites.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<DOV_FAVORITES>\r\n  <Favorite id=\"Kick 1.wav\"/>\r\n  <Favorite id=\"Techno/Hard/k &amp; 2.wav\"/>\r\n</DOV_FAVORITES>\r\n");
    writeDatabases (corpus.getChildFile ("analysis_db"));
    // One entry with a pitch and one marked invalid, which leaves the pitch attributes out.
    text ("keycache_xml", "keycache.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<DOVKeyCache>\r\n  <KEY path=\"/tmp/k.wav\" size=\"1000\" modified=\"1700000000000\" valid=\"1\" hz=\"55.0001\" note=\"33\" cents=\"0.5\" glide=\"3.2\" settled=\"0.01\" approx=\"0\"/>\r\n  <KEY path=\"/tmp/x.wav\" size=\"1\" modified=\"1\" valid=\"0\"/>\r\n</DOVKeyCache>\r\n");
    // The fuzzer reads the content, so the name is kept there unchanged; only the seed's file name
    // is simplified: "K7.wav" stays, "TECHNO KICK 12 Dm.wav" becomes "TECHNO_KICK_12_Dm.wav".
    for (auto name : { "Kick 1.wav", "DOV_Kick_Deep_A1.wav", "kick 03 - punchy (F#1).wav", "TECHNO KICK 12 Dm.wav", "K7.wav", "Sub.Kick.Long.wav",
                       "Sub 808 - Low End C#1.wav" })
        text ("display_name", juce::String (name).replaceCharacters (" ()#", "____").toRawUTF8(), name);

    return 0;
}

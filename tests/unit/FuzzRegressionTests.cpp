// Inputs the fuzzers once broke the program with, replayed through the same paths.
#include "engine/PluginProcessor.h"
#include "analysis/AnalysisStore.h"
#include "library/AudioFileOpener.h"
#include "library/LibraryPaths.h"

#include <gtest/gtest.h>

namespace
{
// Looks only at files directly inside the target's folder; subfolders are not searched.
juce::Array<juce::File> regressions (const char* target)
{
    return juce::File (DOV_FUZZ_REGRESSIONS_DIR).getChildFile (target).findChildFiles (juce::File::findFiles, false);
}

/** The fuzz targets' input layout: the first byte picks the file type, the rest is the file. */
juce::File asAudioFile (const juce::File& input, const juce::File& folder)
{
    // An empty input leaves this block at size zero, so each use of the first byte below checks
    // the size first.
    juce::MemoryBlock data;
    input.loadFileAsData (data);
    static const char* const extensions[] = { ".wav", ".aiff", ".flac", ".ogg" };
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    // A first byte of 6 gives 6 % 4 = 2, so the file becomes .flac; an empty input becomes .wav.
    // The bytes are unsigned, which keeps the index within 0 to 3. The extension is added to the
    // whole input name, so inputs with different names never share an output file.
    const auto f = folder.getChildFile (input.getFileName() + extensions[data.getSize() > 0 ? bytes[0] % 4 : 0]);
    // Drops the selector byte, so a one-byte input becomes an empty file. Without the size check,
    // an empty input would wrap 0 - 1 round to a huge length.
    f.replaceWithData (bytes + (data.getSize() > 0 ? 1 : 0), data.getSize() > 0 ? data.getSize() - 1 : 0);
    return f;
}
} // namespace

TEST (FuzzRegressions, AudioFilesLoadOrAreRefusedPromptly)
{
    DovAudioProcessor proc;
    // The temp file is never created; its name only serves to find the system's temp folder.
    const auto folder = juce::File::createTempFile ("").getSiblingFile ("dov-fuzz-regressions");
    folder.createDirectory();

    for (const auto& input : regressions ("load_sample"))
    {
        SCOPED_TRACE (input.getFileName().toStdString());
        // Started before the input is converted, so writing the audio file counts towards the
        // limit too.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        // Either outcome passes; a refused file only has to meet the time limit.
        const bool loaded = proc.loadSample (asAudioFile (input, folder));
        if (loaded)
        {
            // Compares in samples rather than seconds, so no division by the loaded rate is
            // needed.
            EXPECT_LE ((double) proc.kickSound.buffer.getNumSamples(), ozm::AudioFileLimits::maxSeconds * proc.kickSound.sampleRate);
            EXPECT_GE (proc.kickSound.sampleRate, ozm::AudioFileLimits::minSampleRate);
            EXPECT_LE (proc.kickSound.sampleRate, ozm::AudioFileLimits::maxSampleRate);
        }
        // Generous: only a stalled message thread (the original fault) takes anywhere near this.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    }
    folder.deleteRecursively();
}

TEST (FuzzRegressions, SettingsFilesFallBack)
{
    DovAudioProcessor proc;
    const auto ui = DovAudioProcessor::getUiPrefsFile();
    ui.getParentDirectory().createDirectory();

    for (const auto& input : regressions ("ui_xml"))
    {
        SCOPED_TRACE (input.getFileName().toStdString());
        ASSERT_TRUE (input.copyFileTo (ui));
        proc.loadGlobalUiPrefs();
        EXPECT_EQ (proc.uiScale, 1.0f);
        // Writes over the damaged file that was just loaded; the next input then replaces the
        // result.
        proc.saveGlobalUiPref ("uiDarkMode", true);
    }

    // The old key cache is read once, when the analysis store imports it.
    for (const auto& input : regressions ("keycache_xml"))
    {
        SCOPED_TRACE (input.getFileName().toStdString());
        const auto database = juce::File::createTempFile (".db");
        {
            // The inner scope closes the store before its files are deleted.
            ozm::AnalysisStore store (database);
            store.importKeyCacheOnce (input);
            EXPECT_EQ (store.countRows(), 0);
        }
        // SQLite may keep a write-ahead log and a shared-memory file beside the database, named by
        // adding these suffixes.
        for (const char* suffix : { "", "-wal", "-shm" })
            database.getSiblingFile (database.getFileName() + suffix).deleteFile();
    }
}

TEST (FuzzRegressions, AnalysisDatabasesThatOnceCrashedAreSetAsideAndRebuilt)
{
    for (const auto& input : regressions ("analysis_db"))
    {
        SCOPED_TRACE (input.getFileName().toStdString());
        // Each input gets its own folder, so whatever the store leaves beside the database is
        // removed with it.
        const juce::File folder (juce::File::createTempFile ("db"));
        ASSERT_TRUE (folder.createDirectory());
        const auto database = folder.getChildFile ("analysis.db");
        ASSERT_TRUE (input.copyFileTo (database));
        {
            ozm::AnalysisStore store (database);
            ozm::StoredAnalysis row;
            row.version = ozm::analysis::analysisVersion;
            row.analysis.readable = true;
            ASSERT_TRUE (store.write ({ { "/k/a.wav", row } }));
            EXPECT_TRUE (store.read ("/k/a.wav", row));
            // Checked after a write and a read have succeeded, so the store must be usable as well
            // as report the damaged file.
            EXPECT_TRUE (store.hasSetAside());
        }
        folder.deleteRecursively();
    }
}

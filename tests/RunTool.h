#pragma once

#include "TestUtils.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace testutil
{
struct ToolRun
{
    int exitCode = -1;
    juce::String out, err;
};

/** Runs a built program with its output and errors in files of their own, not on a terminal,
    and waits for it. */
inline ToolRun runProgram (const char* program, const juce::StringArray& args)
{
    TempDir io;
    const auto outFile = io["out"], errFile = io["err"];

    std::vector<std::string> strings { program };
    for (const auto& a : args)
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    ToolRun run;
    pid_t pid = 0;
    if (posix_spawn (&pid, program, &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        if (waitpid (pid, &status, 0) == pid && WIFEXITED (status))
            run.exitCode = WEXITSTATUS (status);
    }
    posix_spawn_file_actions_destroy (&actions);
    run.out = outFile.loadFileAsString();
    // Builds with JUCE's debug checks on (the sanitizer runs) print JUCE's version first: not the program's.
    juce::StringArray errLines;
    errLines.addLines (errFile.loadFileAsString());
    errLines.removeString ("JUCE v" + juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION) + "."
                           + juce::String (JUCE_BUILDNUMBER));
    errLines.removeEmptyStrings (false);
    run.err = errLines.isEmpty() ? juce::String() : errLines.joinIntoString ("\n") + "\n";
    return run;
}
} // namespace testutil

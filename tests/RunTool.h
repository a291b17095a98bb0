#pragma once

#include "TestUtils.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace testutil
{
struct ToolRun
{
    int exitCode = -1;
    juce::String out, err;
    std::string outBytes, errBytes; // as written (runProgramWithBytes)
};

/** What a program wrote to stderr, less the version line that builds with JUCE's debug checks
    on (the sanitizer runs) print first: not the program's. */
inline juce::String programErrors (const juce::File& errFile)
{
    juce::StringArray errLines;
    errLines.addLines (errFile.loadFileAsString());
    errLines.removeString ("JUCE v" + juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION) + "."
                           + juce::String (JUCE_BUILDNUMBER));
    errLines.removeEmptyStrings (false);
    return errLines.isEmpty() ? juce::String() : errLines.joinIntoString ("\n") + "\n";
}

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
    run.err = programErrors (errFile);
    return run;
}
/** As runProgram, with arguments as the system's bytes (a name need not be UTF-8) and, when
    asUser is given and this process may, as that user (root reads every file; a test of what
    others cannot read runs the program as someone else). */
inline ToolRun runProgramWithBytes (const char* program, const std::vector<std::string>& args, std::optional<uid_t> asUser = {})
{
    TempDir io;
    ::chmod (io.dir.getFullPathName().toRawUTF8(), 0777);
    const auto outFile = io["out"], errFile = io["err"];

    // The build tree may sit where the other user cannot reach (a clone in a private folder):
    // that user runs a copy placed beside its output.
    std::string path = program;
    if (asUser.has_value())
    {
        const auto copy = io["program"];
        if (juce::File (program).copyFileTo (copy) && ::chmod (copy.getFullPathName().toRawUTF8(), 0755) == 0)
            path = copy.getFullPathName().toStdString();
    }

    std::vector<std::string> strings { program };
    strings.insert (strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);
    const auto outPath = outFile.getFullPathName().toStdString(), errPath = errFile.getFullPathName().toStdString();

    ToolRun run;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int out = ::open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2 (out, 1) < 0 || ::dup2 (err, 2) < 0)
            ::_exit (127);
        if (asUser.has_value() && (::setgroups (0, nullptr) != 0 || ::setgid ((gid_t) *asUser) != 0 || ::setuid (*asUser) != 0))
            ::_exit (126);
        ::execve (path.c_str(), argv.data(), environ);
        ::_exit (127);
    }
    int status = 0;
    if (pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    run.out = outFile.loadFileAsString();
    run.err = programErrors (errFile);
    const auto bytesOf = [] (const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return block.isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
    };
    run.outBytes = bytesOf (outFile);
    run.errBytes = bytesOf (errFile);
    const auto banner = "JUCE v" + std::to_string (JUCE_MAJOR_VERSION) + "." + std::to_string (JUCE_MINOR_VERSION) + "."
                      + std::to_string (JUCE_BUILDNUMBER) + "\n";
    if (run.errBytes.rfind (banner, 0) == 0)
        run.errBytes.erase (0, banner.size());
    return run;
}
} // namespace testutil

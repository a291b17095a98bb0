/*
 * Turns the command line into a measure name and absolute folder paths, then runs the matching
 * evaluations, sound before keys.
 */
#include "KickEval.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: kick-eval sound|keys|all FOLDER...\n";
        return 2;
    }
    const juce::String what (argv[1]);
    juce::StringArray folders;
    for (int i = 2; i < argc; ++i)
        folders.add (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]).getFullPathName());

    // Statuses are OR-ed, so with "all" the keys table still runs after sound fails, and either
    // failure leaves a non-zero exit code.
    int result = 0;
    if (what == "sound" || what == "all")
        result |= ozm::eval::runSoundEval (folders);
    if (what == "keys" || what == "all")
        result |= ozm::eval::runKeyEval (folders);
    if (what != "sound" && what != "keys" && what != "all")
    {
        std::cerr << "kick-eval: unknown measure '" << argv[1] << "'\n";
        return 2;
    }
    return result;
}

// Where the program finds the files that come with it: beside the executable
// in a build folder, under share/kaveno for an installed copy (bin/..).
#pragma once

#include <string>

// The default prompt "kaveno.wav": beside the program first, then in the
// installed data folder. Empty when neither holds one.
std::string defaultPromptPath(const std::string& programDir);

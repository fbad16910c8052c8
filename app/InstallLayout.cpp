#include "app/InstallLayout.h"

#include "rtl/Strings.h"

#include <filesystem>

std::string defaultPromptPath(const std::string& programDir)
{
    constexpr const char* Prompt = "kaveno.wav";
    if (FileExists(programDir + Prompt))
        return programDir + Prompt;
    // An installed program lies in <prefix>/bin, its data in <prefix>/share/kaveno.
    const std::string installed =
        std::filesystem::path(programDir + "../share/kaveno/" + Prompt).lexically_normal().string();
    return FileExists(installed) ? installed : std::string();
}

// Opens an address (web page, mail address, file) with the desktop's handler.
#pragma once

#include <functional>
#include <string>

namespace platform::shellapi {

constexpr int SW_SHOWNORMAL = 1;

// Starts xdg-open with the address as its only argument (never through a
// shell) and returns at once: the opener is reaped off the calling thread, so
// a slow browser start never freezes a window. An empty address, one that
// begins with "-" (it would be read as an option) or one holding control
// characters is refused. Returns a value above 32 when the opener was
// started, 32 or less otherwise, as callers expect.
int ShellExecute(void* owner, const std::string& verb, const std::string& file, const std::string& parameters,
                 const std::string& directory, int show);

// Whether an address may be handed to the opener.
bool acceptableAddress(const std::string& file);

// Replaces the opener (tests record instead of starting a browser). Refused
// addresses never reach it.
struct ShellRequest {
    std::string verb, file, parameters, directory;
    int show;
};
void setShellExecuteHook(std::function<int(const ShellRequest&)> hook);

}  // namespace platform::shellapi

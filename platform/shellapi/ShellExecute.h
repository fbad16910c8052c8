// Opens an address (web page, mail address, file) with the desktop's handler.
#pragma once

#include <functional>
#include <string>

namespace platform::shellapi {

constexpr int SW_SHOWNORMAL = 1;

// Starts xdg-open with the address as its only argument (never through a
// shell). Returns a value above 32 on success, as callers expect.
int ShellExecute(void* owner, const std::string& verb, const std::string& file, const std::string& parameters,
                 const std::string& directory, int show);

// Replaces the launcher (tests record instead of starting a browser).
struct ShellRequest {
    std::string verb, file, parameters, directory;
    int show;
};
void setShellExecuteHook(std::function<int(const ShellRequest&)> hook);

} // namespace platform::shellapi

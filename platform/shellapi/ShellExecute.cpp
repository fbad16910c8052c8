#include "platform/shellapi/ShellExecute.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform::shellapi {
namespace {

// Results as the callers know them: above 32 is success.
constexpr int Started = 42;
constexpr int FileNotFound = 2;
constexpr int AccessDenied = 5;

std::function<int(const ShellRequest&)>& hook()
{
    static std::function<int(const ShellRequest&)> h;
    return h;
}

}  // namespace

void setShellExecuteHook(std::function<int(const ShellRequest&)> h) { hook() = std::move(h); }

bool acceptableAddress(const std::string& file)
{
    if (file.empty() || file.front() == '-')
        return false;
    for (const unsigned char c : file)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

int ShellExecute(void*, const std::string& verb, const std::string& file, const std::string& parameters,
                 const std::string& directory, int show)
{
    if (!acceptableAddress(file))
        return file.empty() ? FileNotFound : AccessDenied;
    if (hook())
        return hook()(ShellRequest{verb, file, parameters, directory, show});
    // The address is one argument vector entry: nothing in it is interpreted.
    const char* argv[] = {"xdg-open", file.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return FileNotFound;
    // The opener may take its time handing over to a browser; it is reaped
    // by a thread of its own so that it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return Started;
}

}  // namespace platform::shellapi

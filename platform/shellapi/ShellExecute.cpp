#include "platform/shellapi/ShellExecute.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace platform::shellapi {
namespace {
std::function<int(const ShellRequest&)>& hook()
{
    static std::function<int(const ShellRequest&)> h;
    return h;
}
} // namespace

void setShellExecuteHook(std::function<int(const ShellRequest&)> h) { hook() = std::move(h); }

int ShellExecute(void*, const std::string& verb, const std::string& file, const std::string& parameters,
                 const std::string& directory, int show)
{
    if (hook())
        return hook()(ShellRequest{verb, file, parameters, directory, show});
    if (file.empty())
        return 2;
    // The address is one argument vector entry: nothing in it is interpreted.
    const char* argv[] = {"xdg-open", file.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return 2;
    // xdg-open hands over to the handler and exits; do not leave a zombie.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 42 : 2;
}

} // namespace platform::shellapi

// The libFuzzer entry of one store fuzz target, chosen at build time. The
// target works in a folder of its own: configuration, registry and scratch
// files never reach the user's, and the folder goes when the run ends.
#include "tests/fuzz/StoreFuzz.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string scratchFolder;

void removeScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/kaveno-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) {
        std::perror("kaveno fuzz: no scratch folder");
        std::abort();
    }
    scratchFolder = dir;
    std::atexit(removeScratchFolder);
    ::setenv("XDG_CONFIG_HOME", dir, 1);
    ::setenv("KAVENO_TEST_DIR", dir, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return KAVENO_STORE_FUZZ(data, size);
}

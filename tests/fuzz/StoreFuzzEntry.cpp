// The libFuzzer entry of one store fuzz target, chosen at build time. The
// target works in a folder of its own: configuration, registry and scratch
// files never reach the user's.
#include "tests/fuzz/StoreFuzz.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/kaveno-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) {
        std::perror("kaveno fuzz: no scratch folder");
        std::abort();
    }
    ::setenv("XDG_CONFIG_HOME", dir, 1);
    ::setenv("KAVENO_TEST_DIR", dir, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return KAVENO_STORE_FUZZ(data, size);
}

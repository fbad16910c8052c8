// The libFuzzer entry of one store fuzz target, chosen at build time.
#include "tests/fuzz/StoreFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return KAVENO_STORE_FUZZ(data, size);
}

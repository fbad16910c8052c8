/*
 * Runs the telephony config seed corpus through the fuzz entry point and expects a positive count
 * back.
 */
#include "tests/support/SeedCorpus.h"

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(TelephonyConfigFuzz, SeedCorpusParsesCleanly)
{
    EXPECT_GT(runSeedCorpus(KAVENO_TELEPHONY_SEEDS, LLVMFuzzerTestOneInput), 0);
}

// The RIFF seed corpus holds well-formed prompts in every format the player
// takes, and broken ones.
#include "tests/support/SeedCorpus.h"

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(RiffFuzz, SeedCorpusReadsCleanly) { EXPECT_GT(runSeedCorpus(KAVENO_RIFF_SEEDS, LLVMFuzzerTestOneInput), 10); }

// Runs the store fuzz entries over their seed corpora, so that builds
// without libFuzzer exercise them too.
#include "tests/fuzz/StoreFuzz.h"
#include "tests/support/SeedCorpus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void runSeeds(const char* folder, FuzzEntry entry)
{
    EXPECT_GT(runSeedCorpus(std::string(KAVENO_TEST_DATA) + "/" + folder, entry), 0);
}

}  // namespace

TEST(StoreFuzz, NumberListSeeds) { runSeeds("numbers", fuzzNumberList); }
TEST(StoreFuzz, ProfileSeeds) { runSeeds("ini", fuzzProfile); }
TEST(StoreFuzz, RegistrySeeds) { runSeeds("registry", fuzzRegistry); }

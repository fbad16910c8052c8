// Runs the store fuzz entries over their seed corpora, so that builds
// without libFuzzer exercise them too.
#include "tests/fuzz/StoreFuzz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void runSeeds(const char* folder, int (*entry)(const std::uint8_t*, std::size_t))
{
    int seeds = 0;
    for (const auto& file : std::filesystem::directory_iterator(std::string(KAVENO_TEST_DATA) + "/" + folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0) << file.path();
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}

} // namespace

TEST(StoreFuzz, NumberListSeeds) { runSeeds("numbers", fuzzNumberList); }
TEST(StoreFuzz, ProfileSeeds) { runSeeds("ini", fuzzProfile); }
TEST(StoreFuzz, RegistrySeeds) { runSeeds("registry", fuzzRegistry); }

// Runs the RIFF fuzz entry over its seed corpus (well-formed prompts in
// every format the player takes, and broken ones), so that builds without
// libFuzzer exercise it too.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(RiffFuzz, SeedCorpusReadsCleanly)
{
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KAVENO_RIFF_SEEDS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0)
            << entry.path();
        ++seeds;
    }
    EXPECT_GT(seeds, 10);
}

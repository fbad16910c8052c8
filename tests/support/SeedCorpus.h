// Runs a fuzz entry over every file of its seed corpus, so that builds
// without libFuzzer exercise it too.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using FuzzEntry = int (*)(const std::uint8_t* data, std::size_t size);

// Each seed must be taken cleanly (the entry returns 0). Returns how many ran.
inline int runSeedCorpus(const std::string& folder, FuzzEntry entry)
{
    int seeds = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0) << file.path();
        ++seeds;
    }
    return seeds;
}

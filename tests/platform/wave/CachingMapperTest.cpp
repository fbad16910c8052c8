#include "platform/wave/CachingMapper.h"

#include "tests/platform/wave/ToneHelpers.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace wavetest;

namespace {

const WaveFormat Cd{WaveTagPcm, 2, 44100, 16};
constexpr std::size_t Chunk = 48000;

struct Played {
    std::vector<std::uint8_t> bytes;
    std::size_t remembered = 0;  // buffers and tails answered from memory
    std::size_t steps = 0;
};

// Streams `in` as the line device does, `chunks` buffers at most (all when
// 0), and drains at the end unless the stream is cut off early.
Played play(const std::vector<std::uint8_t>& in, std::size_t chunks = 0)
{
    CachingMapper m(Cd, telephoneFormat());
    Played p;
    std::size_t n = 0;
    for (std::size_t at = 0; at < in.size(); at += Chunk, ++n) {
        if (chunks && n == chunks) {
            m.reset();  // a key stopped the prompt
            return p;
        }
        m.convert(std::span<const std::uint8_t>(in).subspan(at, std::min(Chunk, in.size() - at)), p.bytes);
        p.remembered += m.lastRemembered();
        ++p.steps;
    }
    m.drain(p.bytes);
    p.remembered += m.lastRemembered();
    ++p.steps;
    return p;
}

std::vector<std::uint8_t> fresh(const std::vector<std::uint8_t>& in)
{
    FormatMapper m(Cd, telephoneFormat());
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < in.size(); at += Chunk)
        m.convert(std::span<const std::uint8_t>(in).subspan(at, std::min(Chunk, in.size() - at)), out);
    m.drain(out);
    return out;
}

class CachingMapperTest : public ::testing::Test {
protected:
    void SetUp() override { forgetRememberedConversion(); }
    void TearDown() override { forgetRememberedConversion(); }
};

}  // namespace

TEST_F(CachingMapperTest, TheSamePromptAgainComesFromMemoryUnchanged)
{
    const auto prompt = tone16(440, 44100, 2, 2.0);
    const auto first = play(prompt);
    EXPECT_EQ(first.remembered, 0u);
    EXPECT_EQ(first.bytes, fresh(prompt));
    const auto second = play(prompt);
    EXPECT_EQ(second.remembered, second.steps);
    EXPECT_EQ(second.bytes, first.bytes);
}

// What was not remembered whole is converted afresh, exactly, and is what is
// remembered from then on.
TEST_F(CachingMapperTest, WhatIsNotRememberedIsConvertedAfreshAndRememberedFromThenOn)
{
    const auto a = tone16(440, 44100, 2, 2.0);
    auto changed = a;
    changed[10] ^= 0x40;  // one sample of the first chunk differs
    const auto cut = tone16(523, 44100, 2, 2.0);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> first;
        std::size_t firstChunks;  // 0: played whole
        std::vector<std::uint8_t> next;
        std::size_t remembered;
    };
    const Case cases[] = {
        {"a prompt changed on disk", a, 0, changed, 0},
        {"a prompt cut short by a key during chunk 2", cut, 2, cut, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forgetRememberedConversion();
        play(c.first, c.firstChunks);
        const auto next = play(c.next);
        EXPECT_EQ(next.remembered, c.remembered);
        EXPECT_EQ(next.bytes, fresh(c.next));
        EXPECT_EQ(play(c.next).remembered, next.steps);
    }
}

TEST_F(CachingMapperTest, DifferentFormatsAndSameRateStreamsAreNotConfused)
{
    const auto prompt = tone16(440, 44100, 2, 1.0);
    play(prompt);
    // Same bytes read as mono 44.1 kHz: another conversion, not the remembered one.
    CachingMapper mono({WaveTagPcm, 1, 44100, 16}, telephoneFormat());
    FormatMapper reference({WaveTagPcm, 1, 44100, 16}, telephoneFormat());
    std::vector<std::uint8_t> got, want;
    mono.convert(std::span<const std::uint8_t>(prompt).first(Chunk), got);
    reference.convert(std::span<const std::uint8_t>(prompt).first(Chunk), want);
    EXPECT_FALSE(mono.lastRemembered());
    EXPECT_EQ(got, want);
}

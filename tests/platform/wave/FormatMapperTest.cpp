#include "platform/wave/FormatMapper.h"

#include "tests/platform/wave/ToneHelpers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

using namespace platform;
using namespace wavetest;

namespace {

std::vector<std::uint8_t> convertAll(FormatMapper& m, const std::vector<std::uint8_t>& in, std::size_t piece)
{
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < in.size(); at += piece)
        m.convert(std::span<const std::uint8_t>(in).subspan(at, std::min(piece, in.size() - at)), out);
    m.drain(out);  // the stream ends here
    return out;
}

// Index of the first sample louder than half of `level`.
std::size_t onset(const std::vector<std::int16_t>& s, double level)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs(s[i]) > level / 2)
            return i;
    return s.size();
}

}  // namespace

TEST(G711, KnownCodesExpandToTheirLinearValues)
{
    struct Case {
        std::uint8_t code;
        std::int16_t muLaw, aLaw;
    };
    const Case cases[] = {
        {0x00, -32124, -5504}, {0x7F, 0, -848},       {0x80, 32124, 5504}, {0xFF, 0, 848},
        {0xD5, 716, 8},        {0x55, -716, -8},      {0xAA, 5372, 32256}, {0x2A, -5372, -32256},
        {0x8F, 16764, 6784},   {0x0F, -16764, -6784}, {0xEF, 132, 1696},   {0x6F, -132, -1696},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(muLawToLinear(c.code), c.muLaw);
        EXPECT_EQ(aLawToLinear(c.code), c.aLaw);
    }
    // The sign bit only flips the sign, and magnitudes rise with the code.
    for (int c = 0; c < 256; ++c) {
        const auto code = static_cast<std::uint8_t>(c);
        EXPECT_EQ(muLawToLinear(code), -muLawToLinear(code ^ 0x80)) << c;
        EXPECT_EQ(aLawToLinear(code), -aLawToLinear(code ^ 0x80)) << c;
        if (c > 0x80) {
            EXPECT_LT(muLawToLinear(code), muLawToLinear(static_cast<std::uint8_t>(c - 1))) << c;
        }
    }
}

TEST(FormatMapper, ExactConversionsWithoutResampling)
{
    struct Case {
        const char* name;
        WaveFormat from, to;
        std::vector<std::uint8_t> in, out;
    };
    const WaveFormat mono16{WaveTagPcm, 1, 8000, 16};
    const Case cases[] = {
        {"8-bit to 16-bit", {WaveTagPcm, 1, 8000, 8}, mono16, {0x80, 0xFF, 0x00}, {0, 0, 0x00, 0x7F, 0x00, 0x80}},
        {"stereo mixed down", {WaveTagPcm, 2, 8000, 16}, mono16, {0xE8, 0x03, 0xB8, 0x0B}, {0xD0, 0x07}},
        {"mono spread to stereo", mono16, {WaveTagPcm, 2, 8000, 16}, {0x34, 0x12}, {0x34, 0x12, 0x34, 0x12}},
        {"16-bit to 8-bit", mono16, {WaveTagPcm, 1, 8000, 8}, {0x00, 0x80, 0xFF, 0x7F}, {0x00, 0xFF}},
        {"mu-law", {WaveTagMuLaw, 1, 8000, 8}, mono16, {0x80, 0xFF}, {0x7C, 0x7D, 0, 0}},
        {"A-law stereo", {WaveTagALaw, 2, 8000, 8}, mono16, {0xD5, 0xD5}, {0x08, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormatMapper m(c.from, c.to);
        std::vector<std::uint8_t> out;
        m.convert(c.in, out);
        EXPECT_EQ(out, c.out);
    }
}

TEST(FormatMapper, FramesSplitAcrossBuffersAreCarriedOver)
{
    FormatMapper m({WaveTagPcm, 2, 8000, 16}, telephoneFormat());
    std::vector<std::uint8_t> out;
    m.convert(std::vector<std::uint8_t>{0xE8, 0x03, 0xB8}, out);  // three bytes of a four-byte frame
    EXPECT_TRUE(out.empty());
    m.convert(std::vector<std::uint8_t>{0x0B, 0x10}, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xD0, 0x07}));
    m.reset();  // the stray byte 0x10 belongs to a stretch that was cut off
    m.convert(std::vector<std::uint8_t>{0xE8, 0x03, 0xB8, 0x0B}, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xD0, 0x07, 0xD0, 0x07}));
}

TEST(FormatMapper, ResamplingKeepsLengthPitchAndLoudness)
{
    struct Case {
        std::uint32_t rate;
        unsigned channels;
    };
    for (const Case c : {Case{44100, 2}, Case{48000, 1}, Case{11025, 2}, Case{16000, 1}}) {
        SCOPED_TRACE(c.rate);
        FormatMapper m({WaveTagPcm, static_cast<std::uint16_t>(c.channels), c.rate, 16}, telephoneFormat());
        // Buffers of 4411 bytes split frames, as the line device's 48,000-byte chunks may.
        const auto out = samples16(convertAll(m, tone16(1000, c.rate, c.channels, 2.0), 4411));
        EXPECT_NEAR(double(out.size()), 16000.0, 40.0);
        EXPECT_NEAR(frequency(out, 8000), 1000.0, 2.0);
        EXPECT_NEAR(peak(std::vector<std::int16_t>(out.begin() + 800, out.end())), 16000.0, 1000.0);
    }
}

TEST(FormatMapper, ResampledSoundIsNeitherDelayedNorCutAtItsEnd)
{
    // Half a second of silence, then a tone up to the last sample: the tone
    // starts at 4000 and lasts to the end of 8000 samples. A resampler whose
    // delay is never flushed moves the onset later and loses as much at the end.
    for (const std::uint32_t rate : {44100u, 48000u, 11025u, 16000u}) {
        SCOPED_TRACE(rate);
        auto in = tone16(1000, rate, 1, 1.0);
        std::fill(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(rate), std::uint8_t{0});
        FormatMapper m({WaveTagPcm, 1, rate, 16}, telephoneFormat());
        const auto out = samples16(convertAll(m, in, 48000));
        EXPECT_NEAR(double(out.size()), 8000.0, 1.0);
        EXPECT_NEAR(double(onset(out, 16000)), 4000.0, 3.0);
        EXPECT_GT(peak(std::vector<std::int16_t>(out.end() - 16, out.end())), 8000.0);
    }
}

TEST(FormatMapper, TonesAboveTheTelephoneBandAreFilteredNotFoldedBack)
{
    // 6 kHz cannot exist at 8 kHz; without a low-pass filter it would come
    // back as a loud 2 kHz whistle. 3.4 kHz, the top of the telephone band,
    // passes. (The first and last 50 ms hold the clicks of the tone's abrupt
    // start and end.)
    for (const auto& [hz, low, high] : {std::tuple{6000.0, 0.0, 100.0}, std::tuple{3400.0, 15000.0, 17000.0}}) {
        SCOPED_TRACE(hz);
        FormatMapper m({WaveTagPcm, 2, 44100, 16}, telephoneFormat());
        const auto out = samples16(convertAll(m, tone16(hz, 44100, 2, 1.0), 48000));
        const double steady = peak(std::vector<std::int16_t>(out.begin() + 400, out.end() - 400));
        EXPECT_GE(steady, low);
        EXPECT_LE(steady, high);
    }
}

TEST(FormatMapper, StreamingInPiecesGivesWhatOneBufferGives)
{
    const WaveFormat cd{WaveTagPcm, 2, 44100, 16};
    const auto in = tone16(440, 44100, 2, 1.0);
    FormatMapper whole(cd, telephoneFormat()), pieces(cd, telephoneFormat());
    EXPECT_EQ(convertAll(pieces, in, 4411), convertAll(whole, in, in.size()));
}

TEST(FormatMapper, RefusesWhatNobodyConverts)
{
    const WaveFormat refused[] = {
        {2, 1, 8000, 4},  // ADPCM
        {WaveTagPcm, 1, 8000, 24},  // 24-bit
        {WaveTagPcm, 3, 8000, 16},  // three channels
        {WaveTagPcm, 0, 8000, 16},
        {WaveTagPcm, 1, 0, 16},
        {WaveTagPcm, 1, 500, 16},
        {WaveTagPcm, 1, 400000, 16},
        {WaveTagMuLaw, 1, 8000, 16},
    };
    for (const WaveFormat& f : refused) {
        SCOPED_TRACE(testing::Message() << f.tag << "/" << f.channels << "/" << f.rate << "/" << f.bits);
        EXPECT_FALSE(isConvertibleSource(f));
        EXPECT_THROW(FormatMapper(f, telephoneFormat()), std::invalid_argument);
    }
    EXPECT_FALSE(isConvertibleTarget({WaveTagMuLaw, 1, 8000, 8}));  // devices are fed linear PCM
}

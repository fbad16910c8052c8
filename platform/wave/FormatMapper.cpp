/*
 * Converts 8- or 16-bit PCM, mu-law or A-law audio of one or two channels into 8- or 16-bit PCM of
 * a target rate and channel count. Each convert call decodes whole frames to 16-bit samples,
 * resamples them through soxr when the rates differ, and encodes the result. A frame split between
 * buffers waits in m_carry. drain releases what the resampler still holds at the end of a stretch,
 * and reset discards both the carry and the resampler's history.
 */
#include "platform/wave/FormatMapper.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace platform {
namespace {

constexpr std::uint32_t MinRate = 1000;
constexpr std::uint32_t MaxRate = 192000;

// The quality sox itself uses by default (20-bit precision, linear phase).
// Measured against the lighter recipes it costs almost nothing more on speech
// and keeps aliasing of 11,025 Hz sources below -90 dB.
constexpr unsigned long ResamplerQuality = SOXR_HQ;

constexpr std::int16_t expandMuLaw(std::uint8_t code)
{
    // G.711 mu-law: the inverted code splits into a sign bit, a 3-bit exponent and a 4-bit
    // mantissa, and the bias added before shifting is taken off afterwards. Example: 0xFF gives 0,
    // and 0x00 gives -32124.
    const int u = ~code & 0xFF;
    const int exponent = (u >> 4) & 7;
    const int magnitude = ((((u & 0x0F) << 3) + 0x84) << exponent) - 0x84;
    return static_cast<std::int16_t>((u & 0x80) ? -magnitude : magnitude);
}

constexpr std::int16_t expandALaw(std::uint8_t code)
{
    // Even bits are inverted first, and here a set sign bit means positive. Example: 0xD5 becomes
    // 0x80, with exponent 0 and mantissa 0, so +8.
    const int a = code ^ 0x55;
    const int exponent = (a >> 4) & 7;
    const int mantissa = a & 0x0F;
    const int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return static_cast<std::int16_t>((a & 0x80) ? magnitude : -magnitude);
}

// Built at compile time so that decoding a companded byte is a single lookup.
template <std::int16_t (*Expand)(std::uint8_t)>
constexpr std::array<std::int16_t, 256> expansionTable()
{
    std::array<std::int16_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[static_cast<std::size_t>(i)] = Expand(static_cast<std::uint8_t>(i));
    return t;
}

constexpr auto MuLawTable = expansionTable<expandMuLaw>();
constexpr auto ALawTable = expansionTable<expandALaw>();

struct ReadPcm8 {
    static constexpr std::size_t Bytes = 1;
    // Unsigned with 128 as silence, scaled to 16 bits: 0 gives -32768 and 255 gives 32512.
    static std::int16_t read(const std::uint8_t* p) { return static_cast<std::int16_t>((p[0] - 128) * 256); }
};
struct ReadPcm16 {
    static constexpr std::size_t Bytes = 2;
    // Little-endian: bytes 0xFF 0xFF wrap to -1.
    static std::int16_t read(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }
};
struct ReadMuLaw {
    static constexpr std::size_t Bytes = 1;
    static std::int16_t read(const std::uint8_t* p) { return MuLawTable[p[0]]; }
};
struct ReadALaw {
    static constexpr std::size_t Bytes = 1;
    static std::int16_t read(const std::uint8_t* p) { return ALawTable[p[0]]; }
};

// Decodes whole frames and matches the channel count on the way, so the
// resampler only ever sees the channels that will be played.
template <class Reader>
void decodeFrames(const std::uint8_t* p, std::size_t frames, unsigned inChannels, unsigned outChannels,
                  std::vector<std::int16_t>& out)
{
    const std::size_t start = out.size();
    out.resize(start + frames * outChannels);
    std::int16_t* o = out.data() + start;
    if (inChannels == outChannels) {
        for (std::size_t i = 0, n = frames * inChannels; i < n; ++i, p += Reader::Bytes)
            *o++ = Reader::read(p);
    } else if (inChannels == 2) {
        for (std::size_t i = 0; i < frames; ++i, p += 2 * Reader::Bytes) {
            // Summed in int so that two extremes cannot overflow. Example: 1000 and -3000 give
            // -1000.
            const int mixed = (Reader::read(p) + Reader::read(p + Reader::Bytes)) / 2;
            *o++ = static_cast<std::int16_t>(mixed);
        }
    } else {
        // Only mono to stereo is left, since both formats are limited to one or two channels.
        for (std::size_t i = 0; i < frames; ++i, p += Reader::Bytes) {
            const std::int16_t s = Reader::read(p);
            *o++ = s;
            *o++ = s;
        }
    }
}

bool rateInRange(std::uint32_t rate) { return rate >= MinRate && rate <= MaxRate; }
bool channelsInRange(std::uint16_t channels) { return channels == 1 || channels == 2; }

}  // namespace

std::int16_t muLawToLinear(std::uint8_t code) { return MuLawTable[code]; }
std::int16_t aLawToLinear(std::uint8_t code) { return ALawTable[code]; }

bool isConvertibleSource(const WaveFormat& f)
{
    if (!rateInRange(f.rate) || !channelsInRange(f.channels))
        return false;
    switch (f.tag) {
    case WaveTagPcm:
        return f.bits == 8 || f.bits == 16;
    case WaveTagMuLaw:
    case WaveTagALaw:
        return f.bits == 8;
    default:
        return false;
    }
}

bool isConvertibleTarget(const WaveFormat& f)
{
    return f.tag == WaveTagPcm && (f.bits == 8 || f.bits == 16) && rateInRange(f.rate) && channelsInRange(f.channels);
}

struct FormatMapper::Resampler {
    soxr_t state = nullptr;
    ~Resampler()
    {
        if (state)
            soxr_delete(state);
    }
};

FormatMapper::FormatMapper(const WaveFormat& from, const WaveFormat& to) : m_from(from), m_to(to)
{
    if (!isConvertibleSource(from) || !isConvertibleTarget(to))
        throw std::invalid_argument("wave format cannot be converted");
    if (from.rate != to.rate) {
        m_resampler = std::make_unique<Resampler>();
        // 16-bit in and out without dither: the same bytes always convert to
        // the same samples, so a prompt can be compared with what a callee heard.
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER;
        const soxr_quality_spec_t quality = soxr_quality_spec(ResamplerQuality, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t err = nullptr;
        // Sized for the target channel count because decode has already matched channels. It runs
        // on one thread, and a failure throws with soxr's own message when there is one.
        m_resampler->state = soxr_create(from.rate, to.rate, to.channels, &err, &io, &quality, &runtime);
        if (!m_resampler->state || err)
            throw std::runtime_error(err ? err : "resampler could not be created");
    }
}

FormatMapper::~FormatMapper() = default;

void FormatMapper::reset()
{
    m_carry.clear();
    if (m_resampler)
        soxr_clear(m_resampler->state);
}

void FormatMapper::decode(std::span<const std::uint8_t> frames)
{
    // Trailing bytes short of a frame are ignored; convert passes only whole frames.
    const std::size_t n = frames.size() / m_from.blockAlign();
    const unsigned inCh = m_from.channels, outCh = m_to.channels;
    switch (m_from.tag) {
    case WaveTagMuLaw:
        decodeFrames<ReadMuLaw>(frames.data(), n, inCh, outCh, m_decoded);
        break;
    case WaveTagALaw:
        decodeFrames<ReadALaw>(frames.data(), n, inCh, outCh, m_decoded);
        break;
    default:
        if (m_from.bits == 8)
            decodeFrames<ReadPcm8>(frames.data(), n, inCh, outCh, m_decoded);
        else
            decodeFrames<ReadPcm16>(frames.data(), n, inCh, outCh, m_decoded);
    }
}

void FormatMapper::encode(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out) const
{
    const std::size_t start = out.size();
    // 8-bit output keeps the high byte, offset to unsigned: -32768 gives 0 and 0 gives 128. 16-bit
    // output is written little-endian.
    if (m_to.bits == 8) {
        out.resize(start + samples.size());
        std::uint8_t* o = out.data() + start;
        for (const std::int16_t s : samples)
            *o++ = static_cast<std::uint8_t>((s >> 8) + 128);
    } else {
        out.resize(start + samples.size() * 2);
        std::uint8_t* o = out.data() + start;
        for (const std::int16_t s : samples) {
            const auto u = static_cast<std::uint16_t>(s);
            *o++ = static_cast<std::uint8_t>(u & 0xFF);
            *o++ = static_cast<std::uint8_t>(u >> 8);
        }
    }
}

void FormatMapper::convert(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out)
{
    const std::size_t align = m_from.blockAlign();
    // Scratch space, emptied at each call; decode appends to it.
    m_decoded.clear();
    if (!m_carry.empty()) {
        // Finish the frame that the previous buffer split.
        const std::size_t take = std::min(align - m_carry.size(), in.size());
        m_carry.insert(m_carry.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
        in = in.subspan(take);
        // Example with 4-byte frames: 1 carried byte and a 6-byte buffer take 3 bytes to finish a
        // frame, decode it, and carry the last 3. A buffer too short to finish the frame returns
        // with no output.
        if (m_carry.size() < align)
            return;
        decode(m_carry);
        m_carry.clear();
    }
    const std::size_t whole = in.size() - in.size() % align;
    decode(in.first(whole));
    m_carry.assign(in.begin() + static_cast<std::ptrdiff_t>(whole), in.end());

    if (!m_resampler) {
        encode(m_decoded, out);
        return;
    }
    // The frame count uses the output channel count because decoding already produced it.
    resample(m_decoded.data(), m_decoded.size() / m_to.channels, out);
}

void FormatMapper::resample(const std::int16_t* in, std::size_t frames, std::vector<std::uint8_t>& out)
{
    const std::size_t channels = m_to.channels;
    // The resampler holds back what its filter has not finished; room for the
    // exact ratio plus a little covers what it releases.
    const std::size_t capacity = std::max<std::size_t>(frames * m_to.rate / m_from.rate + 64, 256);
    // Example: 441 frames from 11,025 Hz to 48,000 Hz give 1920 + 64 = 1984 frames of room. The
    // floor of 256 covers small buffers whose held-back tail outweighs the ratio.
    m_resampled.resize(capacity * channels);
    std::size_t inDone = 0;
    for (;;) {
        std::size_t used = 0, made = 0;
        const std::int16_t* from = in ? in + inDone * channels : nullptr;
        // A null input tells soxr that input has ended, so it releases what its filter holds.
        soxr_process(m_resampler->state, from, in ? frames - inDone : 0, &used, m_resampled.data(), capacity, &made);
        encode(std::span<const std::int16_t>(m_resampled).first(made * channels), out);
        inDone += used;
        // With input, a full output buffer may mean more is waiting, so the loop continues even
        // after all input is used.
        if (in && used == 0 && made == 0)
            break;  // nothing moves: never spin
        // Input: until all of it is taken. End of input: until nothing more comes.
        if (in ? (inDone >= frames && made < capacity) : made == 0)
            break;
    }
}

void FormatMapper::drain(std::vector<std::uint8_t>& out)
{
    // A partial frame left at the end of a stretch is dropped.
    m_carry.clear();
    if (!m_resampler)
        return;
    resample(nullptr, 0, out);
    // Cleared after flushing, so the next stretch starts without the previous one's filter
    // history.
    soxr_clear(m_resampler->state);
}

}  // namespace platform

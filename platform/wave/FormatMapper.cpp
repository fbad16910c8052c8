#include "platform/wave/FormatMapper.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace platform {
namespace {

constexpr std::uint32_t MinRate = 1000;
constexpr std::uint32_t MaxRate = 192000;

// Telephone targets need no more; higher qualities cost CPU for nothing a
// caller could hear.
constexpr int ResamplerQuality = SPEEX_RESAMPLER_QUALITY_DEFAULT;

constexpr std::int16_t expandMuLaw(std::uint8_t code)
{
    const int u = ~code & 0xFF;
    const int exponent = (u >> 4) & 7;
    const int magnitude = ((((u & 0x0F) << 3) + 0x84) << exponent) - 0x84;
    return static_cast<std::int16_t>((u & 0x80) ? -magnitude : magnitude);
}

constexpr std::int16_t expandALaw(std::uint8_t code)
{
    const int a = code ^ 0x55;
    const int exponent = (a >> 4) & 7;
    const int mantissa = a & 0x0F;
    const int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return static_cast<std::int16_t>((a & 0x80) ? magnitude : -magnitude);
}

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
    static std::int16_t read(const std::uint8_t* p) { return static_cast<std::int16_t>((p[0] - 128) * 256); }
};
struct ReadPcm16 {
    static constexpr std::size_t Bytes = 2;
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
            const int mixed = (Reader::read(p) + Reader::read(p + Reader::Bytes)) / 2;
            *o++ = static_cast<std::int16_t>(mixed);
        }
    } else {
        for (std::size_t i = 0; i < frames; ++i, p += Reader::Bytes) {
            const std::int16_t s = Reader::read(p);
            *o++ = s;
            *o++ = s;
        }
    }
}

bool rateInRange(std::uint32_t rate) { return rate >= MinRate && rate <= MaxRate; }
bool channelsInRange(std::uint16_t channels) { return channels == 1 || channels == 2; }

} // namespace

std::int16_t muLawToLinear(std::uint8_t code) { return MuLawTable[code]; }
std::int16_t aLawToLinear(std::uint8_t code) { return ALawTable[code]; }

bool isConvertibleSource(const WaveFormat& f)
{
    if (!rateInRange(f.rate) || !channelsInRange(f.channels))
        return false;
    switch (f.tag) {
    case WaveTagPcm: return f.bits == 8 || f.bits == 16;
    case WaveTagMuLaw:
    case WaveTagALaw: return f.bits == 8;
    default: return false;
    }
}

bool isConvertibleTarget(const WaveFormat& f)
{
    return f.tag == WaveTagPcm && (f.bits == 8 || f.bits == 16) && rateInRange(f.rate) && channelsInRange(f.channels);
}

struct FormatMapper::Resampler {
    SpeexResamplerState* state = nullptr;
    ~Resampler()
    {
        if (state)
            speex_resampler_destroy(state);
    }
};

FormatMapper::FormatMapper(const WaveFormat& from, const WaveFormat& to) : m_from(from), m_to(to)
{
    if (!isConvertibleSource(from) || !isConvertibleTarget(to))
        throw std::invalid_argument("wave format cannot be converted");
    if (from.rate != to.rate) {
        m_resampler = std::make_unique<Resampler>();
        int err = 0;
        m_resampler->state = speex_resampler_init(to.channels, from.rate, to.rate, ResamplerQuality, &err);
        if (!m_resampler->state)
            throw std::runtime_error(speex_resampler_strerror(err));
    }
}

FormatMapper::~FormatMapper() = default;

void FormatMapper::reset()
{
    m_carry.clear();
    if (m_resampler)
        speex_resampler_reset_mem(m_resampler->state);
}

void FormatMapper::decode(std::span<const std::uint8_t> frames)
{
    const std::size_t n = frames.size() / m_from.blockAlign();
    const unsigned inCh = m_from.channels, outCh = m_to.channels;
    switch (m_from.tag) {
    case WaveTagMuLaw: decodeFrames<ReadMuLaw>(frames.data(), n, inCh, outCh, m_decoded); break;
    case WaveTagALaw: decodeFrames<ReadALaw>(frames.data(), n, inCh, outCh, m_decoded); break;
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
    m_decoded.clear();
    if (!m_carry.empty()) {
        // Finish the frame that the previous buffer split.
        const std::size_t take = std::min(align - m_carry.size(), in.size());
        m_carry.insert(m_carry.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
        in = in.subspan(take);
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
    const spx_uint32_t channels = m_to.channels;
    const std::size_t frames = m_decoded.size() / channels;
    // The resampler keeps a fraction of a sample back, so allow a little over
    // the exact ratio.
    const std::size_t capacity = frames * m_to.rate / m_from.rate + 8;
    m_resampled.resize(capacity * channels);
    std::size_t inDone = 0, outDone = 0;
    while (inDone < frames && outDone < capacity) {
        auto inLen = static_cast<spx_uint32_t>(frames - inDone);
        auto outLen = static_cast<spx_uint32_t>(capacity - outDone);
        speex_resampler_process_interleaved_int(m_resampler->state, m_decoded.data() + inDone * channels, &inLen,
                                                m_resampled.data() + outDone * channels, &outLen);
        if (inLen == 0 && outLen == 0)
            break;
        inDone += inLen;
        outDone += outLen;
    }
    encode(std::span<const std::int16_t>(m_resampled).first(outDone * channels), out);
}

} // namespace platform

#include "platform/wave/NullSoundCard.h"

namespace platform {

bool NullSoundCard::takes(const WaveFormat& format) const
{
    return m_options.anyPcm ? isConvertibleTarget(format) : format == m_options.native;
}

std::uint32_t NullSoundCard::start(const WaveFormat& format)
{
    if (const std::uint32_t code = m_failNextStart) {
        m_failNextStart = 0;
        return code;
    }
    m_streams.push_back(Stream{format, {}, 0, 0, false});
    return 0;
}

void NullSoundCard::play(std::span<const std::uint8_t> samples)
{
    if (m_streams.empty())
        return;
    Stream& s = m_streams.back();
    s.bytesPlayed += samples.size();
    if (m_options.keep)
        s.bytes.insert(s.bytes.end(), samples.begin(), samples.end());
}

void NullSoundCard::flush()
{
    if (!m_streams.empty())
        ++m_streams.back().flushes;
}

void NullSoundCard::stop()
{
    if (!m_streams.empty())
        m_streams.back().stopped = true;
}

} // namespace platform

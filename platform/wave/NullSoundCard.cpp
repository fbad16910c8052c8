/*
 * Records what the wave layer does to it. Each start or startCapture appends a record, and later
 * calls act only on the newest record of their kind.
 */
#include "platform/wave/NullSoundCard.h"

#include "platform/wave/Wave.h"

#include <algorithm>

namespace platform {

bool NullSoundCard::takes(const WaveFormat& format) const
{
    // Without anyPcm, tag, channels, rate and bits must all equal the native format.
    return m_options.anyPcm ? isConvertibleTarget(format) : format == m_options.native;
}

std::uint32_t NullSoundCard::start(const WaveFormat& format)
{
    // Checked first and cleared, so exactly one start fails and leaves no record.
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
    // Counted even when keep is off.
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

std::uint32_t NullSoundCard::startCapture(const WaveFormat& format)
{
    if (const std::uint32_t code = m_failNextCapture) {
        m_failNextCapture = 0;
        return code;
    }
    if (capturing())
        return MMSYSERR_ALLOCATED;
    if (!capturable(format))
        return WAVERR_BADFORMAT;
    m_captures.push_back(Capture{format, 0, false});
    return MMSYSERR_NOERROR;
}

void NullSoundCard::capture(std::size_t dueFrames, std::vector<std::uint8_t>& out)
{
    if (!capturing())
        return;
    Capture& c = m_captures.back();
    const std::size_t bytes = dueFrames * c.format.blockAlign();
    // E.g. 4-byte frames, 100 due and 150 signal bytes left: 150 signal bytes, then 250 of
    // silence.
    const std::size_t fromSignal = std::min(bytes, m_signal.size() - m_signalPos);
    const auto first = m_signal.begin() + static_cast<std::ptrdiff_t>(m_signalPos);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(fromSignal));
    // 8-bit samples are unsigned, so their silence is 0x80.
    out.insert(out.end(), bytes - fromSignal, c.format.bits == 8 ? 0x80 : 0);
    // Only signal bytes advance, so the next capture resumes here.
    m_signalPos += fromSignal;
    c.bytesCaptured += bytes;
}

void NullSoundCard::stopCapture()
{
    if (capturing())
        m_captures.back().stopped = true;
}

void NullSoundCard::setCaptureSignal(std::vector<std::uint8_t> bytes)
{
    m_signal = std::move(bytes);
    m_signalPos = 0;
}

}  // namespace platform

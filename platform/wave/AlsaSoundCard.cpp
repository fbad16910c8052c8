#include "platform/wave/AlsaSoundCard.h"

#include "platform/wave/Wave.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <vector>

namespace platform {
namespace {

constexpr unsigned LatencyUs = 200'000;
constexpr unsigned CaptureLatencyUs = 500'000;  // room for a loop held up by a modal dialog
constexpr std::uint32_t LeadSlices = 3;  // silence written ahead of the first slice

// ALSA reports a missing card on stderr at every attempt; the wave layer
// turns that into an error code, which is all the program needs.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsaOnce()
{
    static const bool done = [] {
        snd_lib_error_set_handler(quietAlsa);
        return true;
    }();
    (void)done;
}

}  // namespace

struct AlsaSoundCard::Pcm {
    snd_pcm_t* handle = nullptr;
    ~Pcm() { close(); }
    void close()
    {
        if (handle)
            snd_pcm_close(handle);
        handle = nullptr;
    }
};

namespace {
bool opens(const std::string& device, snd_pcm_stream_t stream)
{
    silenceAlsaOnce();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device.c_str(), stream, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_close(pcm);
    return true;
}
}  // namespace

std::shared_ptr<WaveSink> AlsaSoundCard::probe(const std::string& device)
{
    return opens(device, SND_PCM_STREAM_PLAYBACK) ? std::make_shared<AlsaSoundCard>(device) : nullptr;
}

std::shared_ptr<WaveSource> AlsaSoundCard::probeCapture(const std::string& device)
{
    return opens(device, SND_PCM_STREAM_CAPTURE) ? std::make_shared<AlsaSoundCard>(device) : nullptr;
}

AlsaSoundCard::AlsaSoundCard(std::string device) : m_device(std::move(device)) { silenceAlsaOnce(); }

AlsaSoundCard::~AlsaSoundCard() { closeDraining(); }

void AlsaSoundCard::closeDraining()
{
    m_drainTimer.stop();
    if (m_draining)
        m_draining->close();
    m_draining.reset();
}

std::uint32_t AlsaSoundCard::start(const WaveFormat& format)
{
    closeDraining();
    auto pcm = std::make_unique<Pcm>();
    if (snd_pcm_open(&pcm->handle, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm->handle = nullptr;
        return MMSYSERR_NODRIVER;
    }
    const snd_pcm_format_t sampleFormat = format.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    if (snd_pcm_set_params(pcm->handle, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels, format.rate, 1,
                           LatencyUs) < 0)
        return MMSYSERR_NOTSUPPORTED;
    m_format = format;
    m_pcm = std::move(pcm);
    const std::size_t leadFrames = std::size_t{format.rate} * PlaySliceMs * LeadSlices / 1000;
    const std::vector<std::uint8_t> lead(leadFrames * format.blockAlign(), format.bits == 8 ? 0x80 : 0);
    play(lead);
    return MMSYSERR_NOERROR;
}

void AlsaSoundCard::play(std::span<const std::uint8_t> samples)
{
    if (!m_pcm)
        return;
    const auto frames = static_cast<snd_pcm_uframes_t>(samples.size() / m_format.blockAlign());
    const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm->handle, samples.data(), frames);
    // An underrun (the loop was held up): start the card again and carry on.
    if ((n == -EPIPE || n == -ESTRPIPE) && snd_pcm_recover(m_pcm->handle, static_cast<int>(n), 1) == 0)
        snd_pcm_writei(m_pcm->handle, samples.data(), frames);
    // -EAGAIN or a short write: the card is behind the loop's clock; the rest is dropped.
}

void AlsaSoundCard::flush()
{
    if (!m_pcm)
        return;
    snd_pcm_drop(m_pcm->handle);
    snd_pcm_prepare(m_pcm->handle);
}

void AlsaSoundCard::stop()
{
    if (!m_pcm)
        return;
    // What was written is still sounding: close only once it has played out,
    // without waiting for it here.
    snd_pcm_sframes_t pending = 0;
    if (snd_pcm_delay(m_pcm->handle, &pending) < 0 || pending < 0)
        pending = 0;
    m_draining = std::move(m_pcm);
    const auto ms = static_cast<std::uint32_t>(pending * 1000 / m_format.rate + PlaySliceMs);
    m_drainTimer.start(ms, [this] { closeDraining(); });
}

std::uint32_t AlsaSoundCard::startCapture(const WaveFormat& format)
{
    if (m_capture)
        return MMSYSERR_ALLOCATED;
    if (!capturable(format))
        return WAVERR_BADFORMAT;
    auto pcm = std::make_unique<Pcm>();
    if (const int rc = snd_pcm_open(&pcm->handle, m_device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK); rc < 0) {
        pcm->handle = nullptr;
        return rc == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
    }
    const snd_pcm_format_t sampleFormat = format.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    if (snd_pcm_set_params(pcm->handle, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels, format.rate, 1,
                           CaptureLatencyUs) < 0 ||
        snd_pcm_start(pcm->handle) < 0)
        return MMSYSERR_NOTSUPPORTED;
    m_captureFormat = format;
    m_capture = std::move(pcm);
    m_captureDue = m_captureTaken = 0;
    return MMSYSERR_NOERROR;
}

void AlsaSoundCard::capture(std::size_t dueFrames, std::vector<std::uint8_t>& out)
{
    if (!m_capture)
        return;
    const std::size_t align = m_captureFormat.blockAlign();
    // A device without a clock of its own (ALSA's null and file devices)
    // always has samples ready: take no more than the loop's clock has asked
    // for in all, with room for a card whose clock runs a little fast.
    m_captureDue += dueFrames;
    const std::uint64_t allowed = m_captureDue + m_captureDue / 100 + m_captureFormat.rate / 10;
    std::size_t budget = static_cast<std::size_t>(allowed > m_captureTaken ? allowed - m_captureTaken : 0);
    std::vector<std::uint8_t> chunk(1024 * align);
    int recoveries = 0;
    while (budget > 0) {
        const std::size_t want = std::min<std::size_t>(budget, 1024);
        const snd_pcm_sframes_t n = snd_pcm_readi(m_capture->handle, chunk.data(), want);
        if (n == -EPIPE || n == -ESTRPIPE) {
            // An overrun (the loop was held up): what was lost is lost; go on.
            if (++recoveries > 2 || snd_pcm_recover(m_capture->handle, static_cast<int>(n), 1) < 0 ||
                snd_pcm_start(m_capture->handle) < 0)
                return;
            continue;
        }
        if (n <= 0)
            return;  // -EAGAIN: nothing more yet
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::size_t(n) * align));
        m_captureTaken += static_cast<std::uint64_t>(n);
        budget -= std::min(budget, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < want)
            return;
    }
}

void AlsaSoundCard::stopCapture() { m_capture.reset(); }

}  // namespace platform

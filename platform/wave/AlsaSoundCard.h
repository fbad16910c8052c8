// The computer's sound card through ALSA, as the default wave device. It takes
// any 8/16-bit PCM stream as it is (ALSA's plug layer adapts it to the
// hardware) and is fed on the loop: each played slice is written without
// blocking, behind a short lead of silence that absorbs the loop's jitter.
// When the card is slower than the loop's clock the surplus is dropped rather
// than ever blocking the UI thread. Capture reads, without blocking, what the
// card has recorded since the last read; the card's clock decides how much.
#pragma once

#include "platform/loop/Timers.h"
#include "platform/wave/WaveSink.h"
#include "platform/wave/WaveSource.h"

#include <memory>
#include <string>

namespace platform {

class AlsaSoundCard final : public WaveSink, public WaveSource {
public:
    // The card behind `device`, or null when ALSA cannot open it (no sound
    // card, no ALSA configuration): the program then runs without one.
    static std::shared_ptr<WaveSink> probe(const std::string& device = "default");
    // The capture side of `device`, or null when ALSA has none.
    static std::shared_ptr<WaveSource> probeCapture(const std::string& device = "default");

    explicit AlsaSoundCard(std::string device);
    ~AlsaSoundCard() override;
    AlsaSoundCard(const AlsaSoundCard&) = delete;
    AlsaSoundCard& operator=(const AlsaSoundCard&) = delete;

    WaveFormat nativeFormat() const override { return WaveFormat{WaveTagPcm, 2, 48000, 16}; }
    bool takes(const WaveFormat& format) const override { return isConvertibleTarget(format); }
    std::uint32_t start(const WaveFormat& format) override;
    void play(std::span<const std::uint8_t> samples) override;
    void flush() override;
    void stop() override;

    std::uint32_t startCapture(const WaveFormat& format) override;
    void capture(std::size_t dueFrames, std::vector<std::uint8_t>& out) override;
    void stopCapture() override;

private:
    struct Pcm;
    void closeDraining();

    std::string m_device;
    WaveFormat m_format;
    std::unique_ptr<Pcm> m_pcm;  // the open stream
    std::unique_ptr<Pcm> m_draining;  // a closed stream whose last samples are still sounding
    OneShotTimer m_drainTimer;
    WaveFormat m_captureFormat;
    std::unique_ptr<Pcm> m_capture;
    std::uint64_t m_captureDue = 0;  // frames the loop's clock has asked for
    std::uint64_t m_captureTaken = 0;  // frames read
};

}  // namespace platform

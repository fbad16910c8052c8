// A sound card that makes no sound, for tests and benchmarks: it plays on the
// loop's clock like any device (the wave layer keeps the time) and can keep
// every stream it played, with its format, for a test to read back. Its
// microphone hears a signal the test supplies, exactly as fast as the
// recorder's clock asks for it, and silence once the signal has run out.
//
//   auto card = std::make_shared<platform::NullSoundCard>();
//   platform::ScopedDefaultOutput installed(card);   // device -1 is now `card`
//   platform::ScopedDefaultInput microphone(card);   // and its capture side
//   card->setCaptureSignal(bytes);
//   ... play, record ...
//   card->streams().back().bytes                     // what was heard
#pragma once

#include "platform/wave/WaveSink.h"
#include "platform/wave/WaveSource.h"

#include <cstdint>
#include <vector>

namespace platform {

class NullSoundCard final : public WaveSink, public WaveSource {
public:
    struct Options {
        // Like a real card: any 8/16-bit PCM stream plays as it is. When false
        // only `native` does, and everything else needs the mapper.
        bool anyPcm = true;
        WaveFormat native = telephoneFormat();
        // Keep the played bytes (benchmarks turn this off).
        bool keep = true;
    };

    struct Stream {
        WaveFormat format;
        std::vector<std::uint8_t> bytes;  // empty unless Options::keep
        std::uint64_t bytesPlayed = 0;
        unsigned flushes = 0;
        bool stopped = false;
    };

    NullSoundCard() = default;
    explicit NullSoundCard(Options options) : m_options(options) {}

    WaveFormat nativeFormat() const override { return m_options.native; }
    bool takes(const WaveFormat& format) const override;
    std::uint32_t start(const WaveFormat& format) override;
    void play(std::span<const std::uint8_t> samples) override;
    void flush() override;
    void stop() override;

    // Every stream started on this card, oldest first.
    const std::vector<Stream>& streams() const { return m_streams; }
    bool playing() const { return !m_streams.empty() && !m_streams.back().stopped; }
    // The next start fails with `code` (an MMSYSERR_* value), once.
    void failNextStart(std::uint32_t code) { m_failNextStart = code; }

    struct Capture {
        WaveFormat format;
        std::uint64_t bytesCaptured = 0;
        bool stopped = false;
    };
    std::uint32_t startCapture(const WaveFormat& format) override;
    void capture(std::size_t dueFrames, std::vector<std::uint8_t>& out) override;
    void stopCapture() override;
    // What the microphone hears from now on, bytes in the format the next
    // capture starts in; shared by consecutive captures, each going on where
    // the last one stopped.
    void setCaptureSignal(std::vector<std::uint8_t> bytes);
    // Every capture started on this card, oldest first.
    const std::vector<Capture>& captures() const { return m_captures; }
    bool capturing() const { return !m_captures.empty() && !m_captures.back().stopped; }
    void failNextCapture(std::uint32_t code) { m_failNextCapture = code; }

private:
    Options m_options;
    std::vector<Stream> m_streams;
    std::uint32_t m_failNextStart = 0;
    std::vector<Capture> m_captures;
    std::vector<std::uint8_t> m_signal;
    std::size_t m_signalPos = 0;
    std::uint32_t m_failNextCapture = 0;
};

}  // namespace platform

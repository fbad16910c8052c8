// A sound card that makes no sound, for tests and benchmarks: it plays on the
// loop's clock like any device (the wave layer keeps the time) and can keep
// every stream it played, with its format, for a test to read back.
//
//   auto card = std::make_shared<platform::NullSoundCard>();
//   platform::ScopedDefaultOutput installed(card);   // device -1 is now `card`
//   ... play ...
//   card->streams().back().bytes                     // what was heard
#pragma once

#include "platform/wave/WaveSink.h"

#include <cstdint>
#include <vector>

namespace platform {

class NullSoundCard final : public WaveSink {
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

private:
    Options m_options;
    std::vector<Stream> m_streams;
    std::uint32_t m_failNextStart = 0;
};

} // namespace platform

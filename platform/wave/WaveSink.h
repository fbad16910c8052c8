// The back end of one wave output device: where played samples go. The wave
// layer owns the timing: it plays each open stream in real time on the
// message loop's clock and hands the sink the samples at the moment they are
// played, in slices of about PlaySliceMs, always whole frames of the format
// the stream was started with. A sink never decides when a buffer is done.
//
// Every call below arrives on the loop thread: start/stop/flush from inside
// the waveOut* call that caused them, play from a loop timer. A sink must not
// call waveOut* functions from these calls.
//
// Devices are registered in the table of WaveDevices.h. A sink is shared: the
// table holds it, and so does every stream open on it, so removing a device
// while a stream plays on it disturbs nothing; the sink lives on until that
// stream is closed.
#pragma once

#include "platform/wave/FormatMapper.h"

#include <cstdint>
#include <functional>
#include <span>

namespace platform {

constexpr std::uint32_t PlaySliceMs = 20;

class WaveSink {
public:
    virtual ~WaveSink() = default;

    // What the format mapper converts to when the device cannot take a
    // stream's format as it is.
    virtual WaveFormat nativeFormat() const = 0;
    // Whether the device plays `format` without conversion.
    virtual bool takes(const WaveFormat& format) const { return format == nativeFormat(); }

    // A stream opens in `format` (one that takes() accepted). Returns 0 or an
    // MMSYSERR_* code that fails the open.
    virtual std::uint32_t start(const WaveFormat& format) = 0;
    // Samples being played now.
    virtual void play(std::span<const std::uint8_t> samples) = 0;
    // The stream was reset: samples handed over but not yet audible may go.
    virtual void flush() {}
    // The stream was closed.
    virtual void stop() = 0;
};

// A call device: takes 8 kHz 16-bit mono natively (everything else reaches
// it through the mapper) and passes every played slice, little-endian 16-bit
// samples, to `onSamples` as it is played. The telephony service registers
// one per line:
//
//   auto sink = std::make_shared<platform::CallSink>([](auto bytes) { ... });
//   std::uint32_t id = platform::addOutputDevice("Line 1 wave out", sink);
//   ... lineGetID("wave/out") answers `id` ...
//   platform::removeOutputDevice(id);   // when the line goes away
class CallSink final : public WaveSink {
public:
    using SampleHandler = std::function<void(std::span<const std::uint8_t>)>;
    explicit CallSink(SampleHandler onSamples) : m_onSamples(std::move(onSamples)) {}

    WaveFormat nativeFormat() const override { return telephoneFormat(); }
    std::uint32_t start(const WaveFormat&) override { return 0; }
    void play(std::span<const std::uint8_t> samples) override
    {
        if (m_onSamples)
            m_onSamples(samples);
    }
    void stop() override {}

private:
    SampleHandler m_onSamples;
};

}  // namespace platform

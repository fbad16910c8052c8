// A format mapper that converts a prompt once: the resampled output of a
// stream is remembered, and a later stream of the same formats that is
// written the same bytes (the same prompt on the next call of a broadcast)
// gets the remembered output instead of converting again. Bytes that differ
// from what was remembered (a prompt changed on disk) are converted afresh.
//
// One conversion is remembered for the whole process, and only up to
// MemoLimitSeconds of output: a longer prompt streams through the mapper as
// if nothing were remembered. Conversions without resampling are cheap and
// never remembered.
#pragma once

#include "platform/wave/FormatMapper.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform {

constexpr std::uint32_t MemoLimitSeconds = 300;

class CachingMapper {
public:
    CachingMapper(const WaveFormat& from, const WaveFormat& to);
    ~CachingMapper();
    CachingMapper(const CachingMapper&) = delete;
    CachingMapper& operator=(const CachingMapper&) = delete;

    // As FormatMapper's, with the same output.
    void convert(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
    void drain(std::vector<std::uint8_t>& out);
    void reset();

    // Whether the last convert() or drain() was answered from memory.
    bool lastRemembered() const { return m_lastRemembered; }

    struct Tape;

private:
    enum class Mode { Following, Recording, Own };

    FormatMapper& own();
    void record(bool drain, std::uint64_t hash, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
    bool takeTapeMapper();
    void leaveTape();

    WaveFormat m_from;
    WaveFormat m_to;
    Mode m_mode = Mode::Own;
    std::shared_ptr<Tape> m_tape;
    std::size_t m_pos = 0;  // next event of the tape
    std::unique_ptr<FormatMapper> m_mapper;  // this stream's own, or the tape's while recording
    bool m_lastRemembered = false;
};

// Forgets what was remembered (for tests).
void forgetRememberedConversion();

}  // namespace platform

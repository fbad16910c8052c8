// The capture side of a sound card: where recorded samples come from. The
// recorder that uses it owns the timing: it starts a capture in a format,
// then on a loop timer asks for the frames that the loop's clock says have
// been spoken since the last call. A card with a clock of its own (a real
// one) hands over what it has captured, which may be a little more or less;
// a simulated one hands over exactly that many.
//
// Every call arrives on the loop thread, none of them blocks.
#pragma once

#include "platform/wave/FormatMapper.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class WaveSource {
public:
    virtual ~WaveSource() = default;

    // Whether the card records `format` (8/16-bit PCM) as it is.
    virtual bool capturable(const WaveFormat& format) const { return isConvertibleTarget(format); }
    // Starts capturing in `format`. Returns 0 or an MMSYSERR_* code
    // (MMSYSERR_ALLOCATED: the card is recording for someone else already).
    virtual std::uint32_t startCapture(const WaveFormat& format) = 0;
    // Appends the samples captured since the last call, whole frames of the
    // started format; `dueFrames` is what the loop's clock expects.
    virtual void capture(std::size_t dueFrames, std::vector<std::uint8_t>& out) = 0;
    // Ends the capture; samples not yet taken are dropped.
    virtual void stopCapture() = 0;
};

}  // namespace platform

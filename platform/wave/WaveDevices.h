// The wave output device table, shared by the program and the telephony
// service library (both link kaveno_platform, so there is one table).
//
// Devices are found by a 32-bit identifier: ids handed out by
// addOutputDevice (never reused while the process runs), and WAVE_MAPPER
// (-1), the default device, which is the sound card. Unless something was
// installed with setDefaultOutput, the first use of -1 looks for the ALSA
// sound card; on a machine without one, -1 refuses to open with
// MMSYSERR_NODRIVER and everything else goes on working.
//
// Everything here runs on the loop thread only.
#pragma once

#include "platform/wave/WaveSink.h"
#include "platform/wave/WaveSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Registers a device and returns its id. The telephony service calls this
// once per line (its "wave/out" device, a CallSink) and answers the id from
// lineGetID.
std::uint32_t addOutputDevice(std::string name, std::shared_ptr<WaveSink> sink);
// Takes a device out of the table; false when the id is unknown. A stream
// already open on it plays on to its close; new opens get
// MMSYSERR_BADDEVICEID.
bool removeOutputDevice(std::uint32_t id);

struct OutputDeviceInfo {
    std::uint32_t id;
    std::string name;
};
std::vector<OutputDeviceInfo> outputDevices();

// Installs the default device (-1) and returns the one it replaces (null
// when the sound card had not been looked for yet). Null puts the lookup of
// the sound card back.
std::shared_ptr<WaveSink> setDefaultOutput(std::shared_ptr<WaveSink> sink);

// The next `count` buffers written to any open handle are refused with
// `result`, as by a device that stops taking them (tests).
void refuseWaveOutWrites(std::uint32_t count, std::uint32_t result);

// The capture side of the sound card, found like the default output: the
// first use looks for the ALSA card's capture device; null when there is
// none (recording then fails with an error code, nothing else changes).
std::shared_ptr<WaveSource> defaultInput();
// Installs the capture device and returns the one it replaces; null puts
// the lookup back.
std::shared_ptr<WaveSource> setDefaultInput(std::shared_ptr<WaveSource> source);

// Installs a default device for the lifetime of the guard, then puts the
// one it replaced back (tests).
template <class Device, std::shared_ptr<Device> (*Install)(std::shared_ptr<Device>)>
class ScopedDefault {
public:
    explicit ScopedDefault(std::shared_ptr<Device> device) : m_previous(Install(std::move(device))) {}
    ~ScopedDefault() { Install(std::move(m_previous)); }
    ScopedDefault(const ScopedDefault&) = delete;
    ScopedDefault& operator=(const ScopedDefault&) = delete;

private:
    std::shared_ptr<Device> m_previous;
};
using ScopedDefaultOutput = ScopedDefault<WaveSink, setDefaultOutput>;
using ScopedDefaultInput = ScopedDefault<WaveSource, setDefaultInput>;

// A machine without a sound card for the lifetime of the guard (tests): the
// default output refuses with MMSYSERR_NODRIVER and there is no capture side.
class ScopedNoSoundCard {
public:
    ScopedNoSoundCard();
    ~ScopedNoSoundCard();
    ScopedNoSoundCard(const ScopedNoSoundCard&) = delete;
    ScopedNoSoundCard& operator=(const ScopedNoSoundCard&) = delete;

private:
    std::shared_ptr<WaveSink> m_output;
    std::shared_ptr<WaveSource> m_input;
};

// Output handles currently open: a test ends with none left.
std::size_t openWaveOutCount();
// Drops every open handle without a notification, stopping its sink. For
// test fixtures that end while something plays: their loop, and the timers
// that drove the streams, are gone.
void forgetOpenWaveOuts();

}  // namespace platform

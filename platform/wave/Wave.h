// Wave output: play buffers of samples on a device of the wave device table
// (WaveDevices.h), in real time on the message loop's clock.
//
// A caller opens a device with a format, prepares a buffer header, writes it,
// and gets the header back through MM_WOM_DONE once the buffer's last sample
// has been played (48,000 bytes of 8 kHz 16-bit mono: 3 s after it started).
// With CALLBACK_WINDOW the notifications are posted to the given loop target:
//
//   MM_WOM_OPEN   wParam = handle                  after a successful open
//   MM_WOM_DONE   wParam = handle, lParam = header  per buffer, played or reset
//   MM_WOM_CLOSE  wParam = handle                  after the close
//
// They are always posted, never delivered inside the call that caused them,
// and arrive in that order. A written header belongs to the wave layer until
// its DONE has been posted (WHDR_DONE set, WHDR_INQUEUE cleared); the samples
// are taken when the buffer is written, so lpData may be reused after that.
//
// Formats: the open takes the first 16 bytes of the description (tag,
// channels, rate, byte rate, block align, bits) and never reads cbSize, so a
// 16-byte "fmt " block is a complete description. With WAVE_MAPPED, and
// always on the default device WAVE_MAPPER, a format the device cannot take
// is converted (FormatMapper.h); formats nobody converts get
// WAVERR_CANNOTCONVERT.
//
// Results are MMSYSERR_* / WAVERR_* codes with texts from
// waveOutGetErrorTextA. This layer never returns MMSYSERR_NOTENABLED (3): the
// line device takes that code as "skip the prompt quietly".
//
// Loop thread only.
#pragma once

#include "platform/loop/Loop.h"

#include <cstddef>
#include <cstdint>

using MMRESULT = std::uint32_t;

struct WaveOutHandle;  // never defined: handles are checked ids, not pointers
using HWAVEOUT = WaveOutHandle*;

constexpr std::uint32_t WAVE_MAPPER = 0xFFFFFFFFu;  // the default device (-1)

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;  // the device does not take it as it is
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT WAVERR_CANNOTCONVERT = 36;  // no device could play it, mapped or not

// waveOutOpen flags.
constexpr std::uint32_t WAVE_FORMAT_QUERY = 0x0001;  // only ask whether the format would open
constexpr std::uint32_t WAVE_MAPPED = 0x0004;  // convert when the device cannot take the format
constexpr std::uint32_t CALLBACK_NULL = 0x00000;
constexpr std::uint32_t CALLBACK_WINDOW = 0x10000;  // dwCallback is a platform::TargetId
constexpr std::uint32_t CALLBACK_TYPEMASK = 0x70000;

// Notifications.
constexpr std::uint32_t MM_WOM_OPEN = 0x3BB;
constexpr std::uint32_t MM_WOM_CLOSE = 0x3BC;
constexpr std::uint32_t MM_WOM_DONE = 0x3BD;

// Header flags.
constexpr std::uint32_t WHDR_DONE = 0x01;
constexpr std::uint32_t WHDR_PREPARED = 0x02;
constexpr std::uint32_t WHDR_INQUEUE = 0x10;

// Format tags the layer knows; the layout of the first 16 bytes is that of
// the "fmt " chunk of a WAV file.
constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
constexpr std::uint16_t WAVE_FORMAT_ALAW = 6;
constexpr std::uint16_t WAVE_FORMAT_MULAW = 7;

struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;  // not read by this layer
};
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == 14, "the first 16 bytes are laid out as in a WAV file");

struct WAVEHDR {
    char* lpData;
    std::uint32_t dwBufferLength;
    std::uint32_t dwBytesRecorded;
    std::uintptr_t dwUser;
    std::uint32_t dwFlags;
    std::uint32_t dwLoops;  // looping is not supported; ignored
    WAVEHDR* lpNext;
    std::uintptr_t reserved;
};

// Opens device uDeviceID (an id of the table, or WAVE_MAPPER) for a stream of
// format *pwfx. With WAVE_FORMAT_QUERY nothing is opened and phwo may be null.
MMRESULT waveOutOpen(HWAVEOUT* phwo, std::uint32_t uDeviceID, const WAVEFORMATEX* pwfx, std::uintptr_t dwCallback,
                     std::uintptr_t dwInstance, std::uint32_t fdwOpen);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, std::uint32_t cbwh);
// Queues a prepared buffer behind those already queued.
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, std::uint32_t cbwh);
// Refused with WAVERR_STILLPLAYING while the buffer is queued.
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, std::uint32_t cbwh);
// Stops at once and posts MM_WOM_DONE for every queued buffer, oldest first.
MMRESULT waveOutReset(HWAVEOUT hwo);
// Refused with WAVERR_STILLPLAYING while buffers are queued (reset first).
MMRESULT waveOutClose(HWAVEOUT hwo);
// Copies the text of `mmrError` into pszText, at most cchText - 1 characters
// and a terminating zero. Unknown codes: MMSYSERR_BADERRNUM, with a text too.
MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, char* pszText, std::uint32_t cchText);
inline MMRESULT waveOutGetErrorText(MMRESULT mmrError, char* pszText, std::uint32_t cchText)
{
    return waveOutGetErrorTextA(mmrError, pszText, cchText);
}
// Devices registered in the table (the default device -1 is not counted).
std::uint32_t waveOutGetNumDevs();

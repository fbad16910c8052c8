// The media control interface: one entry point, mciSendCommand, that opens
// a media device on a file and drives it by its identifier with command codes
// and parameter records, and mciGetErrorString for the texts of its codes.
//
// One device type is real: wave audio, chosen by a ".wav" element (any case)
// or by the type text "WaveAudio". It loads the file's samples at open, plays
// them through the default wave output device (the sound card) and records
// from the sound card's capture side in the format of the file it was opened
// on; `MCI_SAVE` writes a complete WAV file. Positions and lengths are in
// milliseconds. The file opened is never written by anything but a save.
//
// Commands sent with MCI_NOTIFY post MM_MCINOTIFY to the loop target given
// as dwCallback (wParam = MCI_NOTIFY_*, lParam = device id) when they end:
// at once for open, close, stop, seek, save and the queries; when the media
// or the `to` position is reached for play and record. A play or record that
// another play or record replaces is reported superseded; one ended by stop,
// seek or close, aborted. A record or play sent with MCI_WAIT returns only
// once it has ended, dispatching the loop's messages meanwhile.
//
// A missing or busy sound card is a result code, never a crash or a wait:
// open fails when there is neither an output nor a capture device; play and
// record fail when the one they need is missing or busy.
//
// Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>

using MCIERROR = std::uint32_t;
using MCIDEVICEID = std::uint32_t;  // fits in 16 bits; 0 is "no device"

constexpr std::uint32_t MM_MCINOTIFY = 0x3B9;

// Commands.
constexpr std::uint32_t MCI_OPEN = 0x803;
constexpr std::uint32_t MCI_CLOSE = 0x804;
constexpr std::uint32_t MCI_PLAY = 0x806;
constexpr std::uint32_t MCI_SEEK = 0x807;
constexpr std::uint32_t MCI_STOP = 0x808;
constexpr std::uint32_t MCI_GETDEVCAPS = 0x80B;
constexpr std::uint32_t MCI_RECORD = 0x80F;
constexpr std::uint32_t MCI_SAVE = 0x813;
constexpr std::uint32_t MCI_STATUS = 0x814;
constexpr std::uint32_t MCI_WINDOW = 0x841;
constexpr std::uint32_t MCI_WHERE = 0x843;

// Flags of every command.
constexpr std::uint32_t MCI_NOTIFY = 0x1;
constexpr std::uint32_t MCI_WAIT = 0x2;
constexpr std::uint32_t MCI_FROM = 0x4;  // play, record
constexpr std::uint32_t MCI_TO = 0x8;  // play, record, seek
// Flags of one command.
constexpr std::uint32_t MCI_OPEN_SHAREABLE = 0x100;
constexpr std::uint32_t MCI_OPEN_ELEMENT = 0x200;
constexpr std::uint32_t MCI_OPEN_TYPE = 0x2000;
constexpr std::uint32_t MCI_SEEK_TO_START = 0x100;
constexpr std::uint32_t MCI_SEEK_TO_END = 0x200;
constexpr std::uint32_t MCI_STATUS_ITEM = 0x100;
constexpr std::uint32_t MCI_GETDEVCAPS_ITEM = 0x100;
constexpr std::uint32_t MCI_SAVE_FILE = 0x100;
constexpr std::uint32_t MCI_WHERE_SOURCE = 0x20000;

// Status items.
constexpr std::uint32_t MCI_STATUS_LENGTH = 1;
constexpr std::uint32_t MCI_STATUS_POSITION = 2;
constexpr std::uint32_t MCI_STATUS_MODE = 4;
constexpr std::uint32_t MCI_STATUS_READY = 7;

// Device capability items.
constexpr std::uint32_t MCI_GETDEVCAPS_CAN_RECORD = 1;
constexpr std::uint32_t MCI_GETDEVCAPS_HAS_AUDIO = 2;
constexpr std::uint32_t MCI_GETDEVCAPS_HAS_VIDEO = 3;
constexpr std::uint32_t MCI_GETDEVCAPS_DEVICE_TYPE = 4;
constexpr std::uint32_t MCI_GETDEVCAPS_USES_FILES = 5;
constexpr std::uint32_t MCI_GETDEVCAPS_COMPOUND_DEVICE = 6;
constexpr std::uint32_t MCI_GETDEVCAPS_CAN_EJECT = 7;
constexpr std::uint32_t MCI_GETDEVCAPS_CAN_PLAY = 8;
constexpr std::uint32_t MCI_GETDEVCAPS_CAN_SAVE = 9;

// Device types (MCI_GETDEVCAPS_DEVICE_TYPE).
constexpr std::uint32_t MCI_DEVTYPE_VCR = 513;
constexpr std::uint32_t MCI_DEVTYPE_OVERLAY = 515;
constexpr std::uint32_t MCI_DEVTYPE_ANIMATION = 519;
constexpr std::uint32_t MCI_DEVTYPE_DIGITAL_VIDEO = 520;
constexpr std::uint32_t MCI_DEVTYPE_WAVEFORM_AUDIO = 522;

// Modes (MCI_STATUS_MODE).
constexpr std::uint32_t MCI_MODE_NOT_READY = 524;
constexpr std::uint32_t MCI_MODE_STOP = 525;
constexpr std::uint32_t MCI_MODE_PLAY = 526;
constexpr std::uint32_t MCI_MODE_RECORD = 527;
constexpr std::uint32_t MCI_MODE_SEEK = 528;
constexpr std::uint32_t MCI_MODE_PAUSE = 529;
constexpr std::uint32_t MCI_MODE_OPEN = 530;

// Notification codes (wParam of MM_MCINOTIFY).
constexpr std::uint32_t MCI_NOTIFY_SUCCESSFUL = 1;
constexpr std::uint32_t MCI_NOTIFY_SUPERSEDED = 2;
constexpr std::uint32_t MCI_NOTIFY_ABORTED = 4;
constexpr std::uint32_t MCI_NOTIFY_FAILURE = 8;

// Result codes; texts through mciGetErrorString.
constexpr MCIERROR MCIERR_BASE = 256;
constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = MCIERR_BASE + 2;
constexpr MCIERROR MCIERR_UNSUPPORTED_FLAGS = MCIERR_BASE + 3;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = MCIERR_BASE + 4;
constexpr MCIERROR MCIERR_NULL_PARAMETER_BLOCK = MCIERR_BASE + 5;
constexpr MCIERROR MCIERR_UNKNOWN_DEVICE_TYPE = MCIERR_BASE + 6;
constexpr MCIERROR MCIERR_UNKNOWN_EXTENSION = MCIERR_BASE + 7;
constexpr MCIERROR MCIERR_FILE_NOT_FOUND = MCIERR_BASE + 8;
constexpr MCIERROR MCIERR_FILE_READ = MCIERR_BASE + 9;
constexpr MCIERROR MCIERR_INVALID_FILE = MCIERR_BASE + 10;
constexpr MCIERROR MCIERR_UNSUPPORTED_FORMAT = MCIERR_BASE + 11;
constexpr MCIERROR MCIERR_NO_SOUND_CARD = MCIERR_BASE + 12;
constexpr MCIERROR MCIERR_NO_PLAYBACK = MCIERR_BASE + 13;
constexpr MCIERROR MCIERR_NO_CAPTURE = MCIERR_BASE + 14;
constexpr MCIERROR MCIERR_SOUND_CARD_BUSY = MCIERR_BASE + 15;
constexpr MCIERROR MCIERR_HARDWARE = MCIERR_BASE + 16;
constexpr MCIERROR MCIERR_CANNOT_RECORD_FORMAT = MCIERR_BASE + 17;
constexpr MCIERROR MCIERR_FILE_NOT_SAVED = MCIERR_BASE + 18;
constexpr MCIERROR MCIERR_OUT_OF_RANGE = MCIERR_BASE + 19;
constexpr MCIERROR MCIERR_UNSUPPORTED_ITEM = MCIERR_BASE + 20;
constexpr MCIERROR MCIERR_TOO_LONG = MCIERR_BASE + 21;
constexpr MCIERROR MCIERR_TOO_MANY_DEVICES = MCIERR_BASE + 22;

// Parameter records. dwCallback is a platform::TargetId.
struct MCI_OPEN_PARMS {
    std::uintptr_t dwCallback;
    MCIDEVICEID wDeviceID;  // filled in by a successful open
    const char* lpstrDeviceType;  // with MCI_OPEN_TYPE
    const char* lpstrElementName;  // with MCI_OPEN_ELEMENT
    const char* lpstrAlias;  // not supported; must be null
};
struct MCI_GENERIC_PARMS {
    std::uintptr_t dwCallback;
};
struct MCI_PLAY_PARMS {
    std::uintptr_t dwCallback;
    std::uint32_t dwFrom;
    std::uint32_t dwTo;
};
using MCI_RECORD_PARMS = MCI_PLAY_PARMS;
struct MCI_SAVE_PARMS {
    std::uintptr_t dwCallback;
    const char* lpfilename;
};
struct MCI_SEEK_PARMS {
    std::uintptr_t dwCallback;
    std::uint32_t dwTo;
};
struct MCI_STATUS_PARMS {
    std::uintptr_t dwCallback;
    std::uintptr_t dwReturn;
    std::uint32_t dwItem;
    std::uint32_t dwTrack;
};
struct MCI_GETDEVCAPS_PARMS {
    std::uintptr_t dwCallback;
    std::uint32_t dwReturn;
    std::uint32_t dwItem;
};
struct MCI_RECT {
    std::int32_t left, top, right, bottom;
};
struct MCI_WHERE_PARMS {
    std::uintptr_t dwCallback;
    MCI_RECT rc;
};
struct MCI_WINDOW_PARMS {
    std::uintptr_t dwCallback;
    std::uintptr_t hWnd;
    std::uint32_t nCmdShow;
    const char* lpstrText;
};

// Sends command `uMsg` with `fdwCommand` flags and its parameter record to
// device `mciId` (0 for MCI_OPEN). Returns 0 or an MCIERR_* code.
MCIERROR mciSendCommand(MCIDEVICEID mciId, std::uint32_t uMsg, std::uint32_t fdwCommand, void* dwParam);
// Copies the text of `mcierr` into pszText (at most cchText - 1 characters
// and a zero). False for a code without a text, or no room.
bool mciGetErrorString(MCIERROR mcierr, char* pszText, std::uint32_t cchText);

namespace platform {
// Devices currently open: a test ends with none left.
std::size_t openMciDeviceCount();
}  // namespace platform

/*
 * Implements the wave audio device behind mciSendCommand: each open reads a WAV file's samples
 * into memory, or starts empty, and keeps the Device in a process-wide map under an identifier
 * from 1 to 0xFFFF. Play hands the whole range to the wave output as one buffer and derives its
 * position from the loop clock; record starts a capture source and a timer whose ticks copy
 * captured frames into the samples. Every run ends in endRun, reached from a DONE message on the
 * device's loop target, a capture tick at its limit, or a stop, seek, close or newer run, and
 * endRun posts the matching notification. Save writes the in-memory samples as a new WAV file.
 */
#include "platform/mci/Mci.h"

#include "platform/AsciiCase.h"
#include "platform/ErrorText.h"
#include "platform/loop/Loop.h"
#include "platform/store/Profile.h"
#include "platform/wave/Mmio.h"
#include "platform/wave/WavFile.h"
#include "platform/wave/Wave.h"
#include "platform/wave/WaveDevices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Looked up by mciGetErrorString; a code not listed here has no text.
constexpr ErrorText ErrorTexts[] = {
    {0, "The command succeeded"},
    {MCIERR_INVALID_DEVICE_ID, "No media device is open with this identifier"},
    {MCIERR_UNRECOGNIZED_COMMAND, "The media device does not support this command"},
    {MCIERR_UNSUPPORTED_FLAGS, "The media device does not support these flags for this command"},
    {MCIERR_MISSING_PARAMETER, "The command is missing a parameter"},
    {MCIERR_NULL_PARAMETER_BLOCK, "The command was sent without its parameter record"},
    {MCIERR_UNKNOWN_DEVICE_TYPE, "No media device of this type is installed (only WaveAudio is)"},
    {MCIERR_UNKNOWN_EXTENSION, "No media device plays files with this extension (only .wav files are played)"},
    {MCIERR_FILE_NOT_FOUND, "The file does not exist"},
    {MCIERR_FILE_READ, "The file cannot be read"},
    {MCIERR_INVALID_FILE, "The file is not a valid WAV file"},
    {MCIERR_UNSUPPORTED_FORMAT, "The sound format of the WAV file is not supported"},
    {MCIERR_NO_SOUND_CARD, "No sound card is available"},
    {MCIERR_NO_PLAYBACK, "No sound card is available for playback"},
    {MCIERR_NO_CAPTURE, "No sound card is available for recording"},
    {MCIERR_SOUND_CARD_BUSY, "The sound card is in use by another program"},
    {MCIERR_HARDWARE, "The sound card failed"},
    {MCIERR_CANNOT_RECORD_FORMAT, "The sound card cannot record in the format of this file"},
    {MCIERR_FILE_NOT_SAVED, "The file could not be saved"},
    {MCIERR_OUT_OF_RANGE, "The position is outside the sound"},
    {MCIERR_UNSUPPORTED_ITEM, "The media device does not report this item"},
    {MCIERR_TOO_LONG, "The sound is too long for a WAV file"},
    {MCIERR_TOO_MANY_DEVICES, "Too many media devices are open"},
};

// RIFF sizes are 32 bits; staying well below keeps every size and every
// position in milliseconds in range.
constexpr std::uint64_t MaxDataBytes = 0x7FFF'0000;
// The end of a record sent without MCI_TO: it then stops only at the MaxDataBytes cap or when
// something ends it.
constexpr std::uint64_t NoEnd = UINT64_MAX;

// Only endRun puts a running device back to Stopped.
enum class Mode { Stopped, Playing, Recording };

// One open wave audio device. The samples live in memory from the open on;
// the file opened is only read.
struct Device {
    MCIDEVICEID id = 0;
    // An open without a file keeps this format, so recording on an empty device captures in it.
    WaveFormat format = telephoneFormat();
    // Its size stays a multiple of align(): readWav trims a partial frame and takeCaptured copies
    // whole frames only.
    std::vector<std::uint8_t> data;  // whole frames
    std::uint64_t position = 0;  // frames
    Mode mode = Mode::Stopped;
    TargetId target = 0;  // receives the wave output's notifications
    TargetId notifyTarget = 0;  // of the running play or record
    // Bumped once a play or record has started, so waitForRun can tell its own run from a later
    // one.
    std::uint64_t serial = 0;  // counts plays and records
    // The running play or record.
    std::uint64_t runFrom = 0, runTo = 0;  // frames
    std::uint64_t runStartedAt = 0;  // ms
    // Set only while playing; onWaveOut matches the handle of a DONE against it.
    HWAVEOUT out = nullptr;
    // The single buffer of a play; it points into data, so data must stay unchanged while the play
    // runs.
    WAVEHDR header{};
    std::shared_ptr<WaveSource> source;
    TimerId captureTimer = 0;
    // Frames already asked of the source in this record, so each take asks only for the newly due
    // ones.
    std::uint64_t framesAsked = 0;

    std::uint32_t align() const { return format.blockAlign(); }
    // The element's format as the wave layer takes it.
    WAVEFORMATEX waveFormat() const
    {
        // The last field is zero: no extra format bytes follow.
        return WAVEFORMATEX{format.tag,
                            format.channels,
                            format.rate,
                            format.bytesPerSecond(),
                            static_cast<std::uint16_t>(align()),
                            format.bits,
                            0};
    }
    // Integer division drops any partial frame.
    std::uint64_t frames() const { return data.size() / align(); }
    // Rounds down; e.g. 12345 frames at 8000 Hz give 1543 ms.
    std::uint64_t toMs(std::uint64_t f) const { return f * 1000 / format.rate; }
    // Also rounds down, so 1543 ms at 8000 Hz gives 12344 frames: a round trip through ms can lose
    // frames.
    std::uint64_t toFrames(std::uint64_t ms) const { return ms * format.rate / 1000; }
};

// Owns every open Device; erasing an entry ends that Device's life.
std::map<MCIDEVICEID, std::unique_ptr<Device>>& devices()
{
    static std::map<MCIDEVICEID, std::unique_ptr<Device>> d;
    return d;
}

Device* findDevice(MCIDEVICEID id)
{
    auto it = devices().find(id);
    return it == devices().end() ? nullptr : it->second.get();
}

// A zero callback, one above UINT32_MAX, or one naming no live target is dropped, so a stale
// callback never posts; lParam carries the device id.
void notify(std::uintptr_t callback, std::uint32_t code, MCIDEVICEID id)
{
    const auto target = static_cast<TargetId>(callback);
    if (callback != 0 && callback <= UINT32_MAX && targetExists(target))
        postMessage(target, MM_MCINOTIFY, code, static_cast<std::intptr_t>(id));
}

// Taken from the clock rather than the output: frames due since the start, capped at the run's
// end. E.g. runFrom 8000, runTo 16000, 8000 Hz and 250 ms elapsed give 8000 + 2000 = 10000; after
// 2 s it stays at 16000.
std::uint64_t playedUpTo(const Device& d)
{
    if (d.mode != Mode::Playing)
        return d.position;
    const std::uint64_t elapsed = d.toFrames(now() - d.runStartedAt);
    return d.runFrom + std::min(elapsed, d.runTo - d.runFrom);
}

// Takes what the sound card has captured since the last call into the
// samples at the position. True when the record has reached its end (or
// the largest WAV file) and must stop.
bool takeCaptured(Device& d)
{
    // due counts frames since runStartedAt; only the part beyond framesAsked is requested, so a
    // second call at the same time asks for nothing.
    const std::uint64_t due = d.toFrames(now() - d.runStartedAt);
    const std::size_t ask = static_cast<std::size_t>(due > d.framesAsked ? due - d.framesAsked : 0);
    d.framesAsked = std::max(due, d.framesAsked);
    std::vector<std::uint8_t> got;
    d.source->capture(ask, got);
    // The lower of runTo and the frames MaxDataBytes holds; a record without MCI_TO thus ends at
    // that cap.
    const std::uint64_t limit = std::min(d.runTo, MaxDataBytes / d.align());
    // Frames the source returns beyond the limit, and a partial frame at the end of got, are
    // dropped.
    std::uint64_t n = std::min<std::uint64_t>(got.size() / d.align(), limit - d.position);
    const std::size_t at = static_cast<std::size_t>(d.position * d.align());
    const std::size_t bytes = static_cast<std::size_t>(n * d.align());
    // data grows only when writing past its end; a record that starts inside the sound overwrites
    // the samples there.
    if (at + bytes > d.data.size())
        d.data.resize(at + bytes);
    std::copy_n(got.begin(), bytes, d.data.begin() + static_cast<std::ptrdiff_t>(at));
    d.position += n;
    return d.position >= limit;
}

// Ends a running play or record where it stands and tells whoever asked
// for its notification how it ended.
void endRun(Device& d, std::uint32_t code)
{
    if (d.mode == Mode::Playing) {
        // The position is settled from the clock before the output goes away.
        d.position = playedUpTo(d);
        waveOutReset(d.out);
        waveOutUnprepareHeader(d.out, &d.header, sizeof d.header);
        waveOutClose(d.out);
        // Cleared so that a DONE still posted by the closed stream fails the handle check in
        // onWaveOut.
        d.out = nullptr;
    } else if (d.mode == Mode::Recording) {
        // A last take keeps what was captured up to now before the source is stopped and released.
        takeCaptured(d);
        stopTimer(d.captureTimer);
        d.captureTimer = 0;
        d.source->stopCapture();
        d.source.reset();
    } else {
        // A stopped device has nothing to end and sends no notification.
        return;
    }
    d.mode = Mode::Stopped;
    const TargetId target = d.notifyTarget;
    // Cleared before posting, so each run notifies at most once.
    d.notifyTarget = 0;
    notify(target, code, d.id);
}

void onCaptureTick(MCIDEVICEID id)
{
    // Found again by id at every tick because the device may have been closed; reaching runTo is a
    // success, stopping at the size cap first a failure.
    Device* d = findDevice(id);
    if (!d || d->mode != Mode::Recording)
        return;
    if (takeCaptured(*d))
        endRun(*d, d->position >= d->runTo ? MCI_NOTIFY_SUCCESSFUL : MCI_NOTIFY_FAILURE);
}

// Called for messages to the device's loop target; the wave output passes its stream handle as w.
std::intptr_t onWaveOut(MCIDEVICEID id, std::uint32_t code, std::uintptr_t handle)
{
    Device* d = findDevice(id);
    // A DONE of a stream already closed (stopped, superseded) has no meaning.
    if (!d || code != MM_WOM_DONE || d->mode != Mode::Playing || handle != reinterpret_cast<std::uintptr_t>(d->out))
        return 0;
    endRun(*d, MCI_NOTIFY_SUCCESSFUL);
    // endRun settles the position from the clock, which may lag the output; setting runTo
    // afterwards makes a finished play stand exactly at its end.
    d->position = d->runTo;
    return 0;
}

// Runs the loop until the play or record numbered `serial` has ended.
void waitForRun(MCIDEVICEID id, std::uint64_t serial)
{
    // The device is found again on each pass: a handler dispatched here may close it or start
    // another run, and either ends the wait. The wait has no timeout, so the run must end by
    // itself, which is why record refuses MCI_WAIT without MCI_TO.
    for (;;) {
        const Device* d = findDevice(id);
        if (!d || d->serial != serial || d->mode == Mode::Stopped)
            return;
        waitMessage(Infinite);
        processMessages();
    }
}

// The dot must lie in the last path component: "a.wav/b" has no extension, "x.wav.bak" ends in
// ".bak", "/x/Y.WAV" passes.
bool hasWavExtension(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return asciiLower(std::string_view(path).substr(dot)) == ".wav";
}

// Strings of different length fail: the loop stops at the shorter one and the final test needs
// both at their terminator.
bool equalsIgnoringCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Closes the file on every return path of readWav.
struct MmioFile {
    HMMIO h = nullptr;
    ~MmioFile()
    {
        if (h)
            mmioClose(h, 0);
    }
};

// Fills d.format and d.data and returns an MCIERR code; on failure d is left partly filled, and
// open then discards it.
MCIERROR readWav(const std::string& path, Device& d)
{
    MMIOINFO info;
    MmioFile f{mmioOpenA(path.c_str(), &info, MMIO_READ)};
    if (!f.h)
        return info.wErrorRet == MMIOERR_FILENOTFOUND ? MCIERR_FILE_NOT_FOUND : MCIERR_FILE_READ;
    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    MMCKINFO fmt{};
    fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
    // The fmt chunk must hold at least the 16 bytes read below.
    if (mmioDescend(f.h, &riff, nullptr, MMIO_FINDRIFF) || mmioDescend(f.h, &fmt, &riff, MMIO_FINDCHUNK) ||
        fmt.cksize < 16)
        return MCIERR_INVALID_FILE;
    unsigned char b[16];
    const std::int32_t got = mmioRead(f.h, reinterpret_cast<char*>(b), 16);
    if (got < 0)
        return MCIERR_FILE_READ;
    if (got < 16)
        return MCIERR_INVALID_FILE;
    const auto u16 = [&b](int at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
    // Little-endian fields: tag at 0, channels at 2, 32-bit rate at 4, bits per sample at 14; the
    // stored byte rate and block align are not read, and the WaveFormat methods are used instead.
    d.format = WaveFormat{u16(0), u16(2), static_cast<std::uint32_t>(u16(4) | u16(6) << 16), u16(14)};
    if (!isConvertibleSource(d.format))
        return MCIERR_UNSUPPORTED_FORMAT;
    MMCKINFO data{};
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    // Ascending out of fmt first makes the search for data start after it.
    if (mmioAscend(f.h, &fmt, 0) || mmioDescend(f.h, &data, &riff, MMIO_FINDCHUNK))
        return MCIERR_INVALID_FILE;
    // Checked before the resize, so an oversized claim is refused without allocating it.
    if (data.cksize > MaxDataBytes)
        return MCIERR_TOO_LONG;
    // A data chunk may claim more than the file holds: keep what is there.
    d.data.resize(data.cksize);
    std::size_t have = 0;
    while (have < d.data.size()) {
        // Pieces of at most 1 MiB keep each count within mmioRead's 32-bit length.
        const auto want = static_cast<std::int32_t>(std::min<std::size_t>(d.data.size() - have, 1 << 20));
        const std::int32_t n = mmioRead(f.h, reinterpret_cast<char*>(d.data.data() + have), want);
        if (n < 0)
            return MCIERR_FILE_READ;
        // Zero is the end of the file; have then holds less than the chunk claimed.
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    // Trimmed to whole frames; e.g. 1001 bytes with align 4 keep 1000.
    d.data.resize(have - have % d.align());
    return 0;
}

// An output that answers the query with anything but MMSYSERR_NODRIVER, even busy or refusing the
// format, counts as present, as does any capture source.
bool soundCardPresent()
{
    const WAVEFORMATEX query{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    return waveOutOpen(nullptr, WAVE_MAPPER, &query, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NODRIVER ||
        defaultInput() != nullptr;
}

// Ids cycle through 1 to 0xFFFF from where the last call stopped, skipping those in use; after
// 0xFFFF misses every id is taken and 0 comes back. E.g. next at 0xFFFF hands out 0xFFFF and wraps
// next to 1.
MCIDEVICEID freeId()
{
    static MCIDEVICEID next = 1;
    for (std::uint32_t tries = 0; tries < 0xFFFF; ++tries) {
        const MCIDEVICEID id = next;
        next = next == 0xFFFF ? 1 : next + 1;
        if (!findDevice(id))
            return id;
    }
    return 0;
}

// The file is read and the sound card checked before an id is taken, so a failed open registers
// nothing and leaves p->wDeviceID untouched.
MCIERROR open(std::uint32_t flags, MCI_OPEN_PARMS* p)
{
    if (!p)
        return MCIERR_NULL_PARAMETER_BLOCK;
    if (flags & ~(MCI_NOTIFY | MCI_WAIT | MCI_OPEN_SHAREABLE | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE))
        return MCIERR_UNSUPPORTED_FLAGS;
    const bool byType = (flags & MCI_OPEN_TYPE) != 0;
    const bool byElement = (flags & MCI_OPEN_ELEMENT) != 0;
    if (!byType && !byElement)
        return MCIERR_MISSING_PARAMETER;
    // A null type text with MCI_OPEN_TYPE counts as an unknown type.
    if (byType && (!p->lpstrDeviceType || !equalsIgnoringCase(p->lpstrDeviceType, "WaveAudio")))
        return MCIERR_UNKNOWN_DEVICE_TYPE;
    const std::string element = byElement && p->lpstrElementName ? p->lpstrElementName : "";
    if (byElement && element.empty())
        return MCIERR_MISSING_PARAMETER;
    // With both flags the type decides, so any extension opens.
    if (byElement && !byType && !hasWavExtension(element))
        return MCIERR_UNKNOWN_EXTENSION;

    auto d = std::make_unique<Device>();
    if (byElement)
        if (const MCIERROR e = readWav(element, *d))
            return e;
    // Without an element the device starts an empty telephone-quality sound.
    if (!soundCardPresent())
        return MCIERR_NO_SOUND_CARD;
    d->id = freeId();
    if (d->id == 0)
        return MCIERR_TOO_MANY_DEVICES;
    const MCIDEVICEID id = d->id;
    // The target's handler keeps the id, not the Device pointer, so a message arriving after close
    // finds no device.
    d->target =
        createTarget([id](std::uint32_t code, std::uintptr_t w, std::intptr_t) { return onWaveOut(id, code, w); });
    devices().emplace(id, std::move(d));
    p->wDeviceID = id;
    // Open notifies here because mciSendCommand returns its result before its shared notify step.
    if (flags & MCI_NOTIFY)
        notify(p->dwCallback, MCI_NOTIFY_SUCCESSFUL, id);
    return 0;
}

// Maps waveOutOpen, prepare and write results; anything not listed is a hardware failure.
MCIERROR outputError(MMRESULT r)
{
    switch (r) {
    case MMSYSERR_NODRIVER:
    case MMSYSERR_BADDEVICEID:
        return MCIERR_NO_PLAYBACK;
    case MMSYSERR_ALLOCATED:
        return MCIERR_SOUND_CARD_BUSY;
    case WAVERR_BADFORMAT:
    case WAVERR_CANNOTCONVERT:
        return MCIERR_UNSUPPORTED_FORMAT;
    default:
        return MCIERR_HARDWARE;
    }
}

// Maps startCapture results the same way; a bad device id here falls to a hardware failure.
MCIERROR captureError(std::uint32_t r)
{
    switch (r) {
    case MMSYSERR_NODRIVER:
        return MCIERR_NO_CAPTURE;
    case MMSYSERR_ALLOCATED:
        return MCIERR_SOUND_CARD_BUSY;
    case WAVERR_BADFORMAT:
        return MCIERR_CANNOT_RECORD_FORMAT;
    default:
        return MCIERR_HARDWARE;
    }
}

// The range of a play or record from its flags: from the position (or
// `from`) to the end of the sound (or `to`).
MCIERROR runRange(const Device& d, std::uint32_t flags, const MCI_PLAY_PARMS* p, bool recording, std::uint64_t& from,
                  std::uint64_t& to)
{
    // The record is needed only when a flag reads from it.
    if ((flags & (MCI_NOTIFY | MCI_FROM | MCI_TO)) && !p)
        return MCIERR_NULL_PARAMETER_BLOCK;
    // Without MCI_FROM a run starts where the device stands, including partway through a running
    // play.
    from = (flags & MCI_FROM) ? d.toFrames(p->dwFrom) : playedUpTo(d);
    to = (flags & MCI_TO) ? d.toFrames(p->dwTo) : recording ? NoEnd : d.frames();
    // A play must stay inside the sound; a record may start anywhere up to its end and run past
    // it, but not for zero length. E.g. 8000 frames of sound: play from 4000 to 12000 fails,
    // record from 8000 to 12000 passes.
    if (from > d.frames() || to < from || (!recording && to > d.frames()) || (recording && to == from))
        return MCIERR_OUT_OF_RANGE;
    return 0;
}

MCIERROR play(Device& d, std::uint32_t flags, MCI_PLAY_PARMS* p)
{
    if (flags & ~(MCI_NOTIFY | MCI_WAIT | MCI_FROM | MCI_TO))
        return MCIERR_UNSUPPORTED_FLAGS;
    std::uint64_t from = 0, to = 0;
    if (const MCIERROR e = runRange(d, flags, p, false, from, to))
        return e;
    // Everything that can refuse without side effects is checked first, so a refused play leaves
    // the current run going; from here on the old run is superseded even if the new output fails
    // to open.
    endRun(d, MCI_NOTIFY_SUPERSEDED);
    const WAVEFORMATEX wfx = d.waveFormat();
    HWAVEOUT out = nullptr;
    // CALLBACK_WINDOW sends the output's messages to d.target, where onWaveOut handles them.
    if (const MMRESULT r = waveOutOpen(&out, WAVE_MAPPER, &wfx, d.target, 0, CALLBACK_WINDOW))
        return outputError(r);
    d.header = WAVEHDR{};
    // One buffer covers the range; e.g. from 100, to 300 and align 2 give offset 200 and 400
    // bytes.
    d.header.lpData = reinterpret_cast<char*>(d.data.data() + from * d.align());
    d.header.dwBufferLength = static_cast<std::uint32_t>((to - from) * d.align());
    MMRESULT r = waveOutPrepareHeader(out, &d.header, sizeof d.header);
    if (r == MMSYSERR_NOERROR)
        r = waveOutWrite(out, &d.header, sizeof d.header);
    if (r != MMSYSERR_NOERROR) {
        waveOutReset(out);
        waveOutClose(out);
        return outputError(r);
    }
    d.out = out;
    d.mode = Mode::Playing;
    // runStartedAt and runFrom are the reference points playedUpTo measures from.
    d.position = d.runFrom = from;
    d.runTo = to;
    d.runStartedAt = now();
    // Kept for endRun; without MCI_NOTIFY the run ends without a message.
    d.notifyTarget = (flags & MCI_NOTIFY) ? static_cast<TargetId>(p->dwCallback) : 0;
    // The serial changes only after the run has started, so waitForRun waits for this run and no
    // later one.
    const std::uint64_t serial = ++d.serial;
    if (flags & MCI_WAIT)
        waitForRun(d.id, serial);
    return 0;
}

MCIERROR record(Device& d, std::uint32_t flags, MCI_RECORD_PARMS* p)
{
    if (flags & ~(MCI_NOTIFY | MCI_WAIT | MCI_FROM | MCI_TO))
        return MCIERR_UNSUPPORTED_FLAGS;
    if ((flags & MCI_WAIT) && !(flags & MCI_TO))
        return MCIERR_UNSUPPORTED_FLAGS;  // it would never return
    std::uint64_t from = 0, to = 0;
    if (const MCIERROR e = runRange(d, flags, p, true, from, to))
        return e;
    std::shared_ptr<WaveSource> source = defaultInput();
    if (!source)
        return MCIERR_NO_CAPTURE;
    // Only PCM can be recorded, and only in the device's own format.
    if (d.format.tag != WAVE_FORMAT_PCM || !source->capturable(d.format))
        return MCIERR_CANNOT_RECORD_FORMAT;
    // From here a startCapture failure leaves the device stopped, the old run already superseded.
    endRun(d, MCI_NOTIFY_SUPERSEDED);
    if (const std::uint32_t r = source->startCapture(d.format))
        return captureError(r);
    d.source = std::move(source);
    d.mode = Mode::Recording;
    d.position = d.runFrom = from;
    d.runTo = to;
    d.runStartedAt = now();
    // Restarts at zero because due is counted from the new runStartedAt.
    d.framesAsked = 0;
    d.notifyTarget = (flags & MCI_NOTIFY) ? static_cast<TargetId>(p->dwCallback) : 0;
    const MCIDEVICEID id = d.id;
    // Each tick runs onCaptureTick, which finds the device again by id.
    d.captureTimer = startTimer(
        PlaySliceMs, [id] { onCaptureTick(id); }, true);
    const std::uint64_t serial = ++d.serial;
    if (flags & MCI_WAIT)
        waitForRun(id, serial);
    return 0;
}

MCIERROR seek(Device& d, std::uint32_t flags, MCI_SEEK_PARMS* p)
{
    if (flags & ~(MCI_NOTIFY | MCI_WAIT | MCI_SEEK_TO_START | MCI_SEEK_TO_END | MCI_TO))
        return MCIERR_UNSUPPORTED_FLAGS;
    // Exactly one target flag is allowed: MCI_SEEK_TO_START together with MCI_TO is refused as
    // unsupported flags.
    const std::uint32_t where = flags & (MCI_SEEK_TO_START | MCI_SEEK_TO_END | MCI_TO);
    if (where == 0)
        return MCIERR_MISSING_PARAMETER;
    if (where != MCI_SEEK_TO_START && where != MCI_SEEK_TO_END && where != MCI_TO)
        return MCIERR_UNSUPPORTED_FLAGS;
    if (where == MCI_TO && !p)
        return MCIERR_NULL_PARAMETER_BLOCK;
    // Checked before the run is aborted, so an out-of-range seek changes nothing.
    if (where == MCI_TO && d.toFrames(p->dwTo) > d.frames())
        return MCIERR_OUT_OF_RANGE;
    // A running record keeps its frames up to now, since endRun takes them before stopping.
    endRun(d, MCI_NOTIFY_ABORTED);
    d.position = where == MCI_SEEK_TO_START ? 0 : where == MCI_SEEK_TO_END ? d.frames() : d.toFrames(p->dwTo);
    return 0;
}

MCIERROR save(Device& d, std::uint32_t flags, MCI_SAVE_PARMS* p)
{
    if (flags & ~(MCI_NOTIFY | MCI_WAIT | MCI_SAVE_FILE))
        return MCIERR_UNSUPPORTED_FLAGS;
    // With no record at all the result is MCIERR_NULL_PARAMETER_BLOCK; with a record but no flag
    // or name, MCIERR_MISSING_PARAMETER.
    if (!(flags & MCI_SAVE_FILE) || !p || !p->lpfilename || !*p->lpfilename)
        return p ? MCIERR_MISSING_PARAMETER : MCIERR_NULL_PARAMETER_BLOCK;
    const std::string path = p->lpfilename;
    // Brings a running record up to date so the file holds what has been captured so far; the
    // record goes on afterwards.
    if (d.mode == Mode::Recording)
        takeCaptured(d);
    // The folder must be there already, and a file that is there must be one
    // this user may write: a save never replaces a read-only file.
    const auto slash = path.find_last_of('/');
    // E.g. "out.wav" checks ".", "/out.wav" checks "/", "a/b.wav" checks "a".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return MCIERR_FILE_NOT_SAVED;
    // (A file without any write permission counts as read-only even for root.)
    if (::stat(path.c_str(), &st) == 0 &&
        (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
        return MCIERR_FILE_NOT_SAVED;
    // Fits in 32 bits because readWav and takeCaptured keep data within MaxDataBytes.
    const auto bytes = static_cast<std::uint32_t>(d.data.size());
    std::string file = wavHeader(d.format, bytes);
    file.append(reinterpret_cast<const char*>(d.data.data()), d.data.size());
    // RIFF chunks are padded to an even size, so an odd data length gets one zero byte after it.
    if (bytes & 1u)
        file.push_back('\0');
    return store::writeFileAtomically(path, file) == 0 ? 0 : MCIERR_FILE_NOT_SAVED;
}

// A query for one item: its record, and the flag that says the item is named.
MCIERROR checkItemQuery(const void* p, std::uint32_t flags, std::uint32_t itemFlag)
{
    // The order decides which error wins: a null record first, then stray flags, then a missing
    // item flag.
    if (!p)
        return MCIERR_NULL_PARAMETER_BLOCK;
    if (flags & ~(MCI_NOTIFY | MCI_WAIT | itemFlag))
        return MCIERR_UNSUPPORTED_FLAGS;
    if (!(flags & itemFlag))
        return MCIERR_MISSING_PARAMETER;
    return 0;
}

MCIERROR status(Device& d, std::uint32_t flags, MCI_STATUS_PARMS* p)
{
    if (const MCIERROR r = checkItemQuery(p, flags, MCI_STATUS_ITEM))
        return r;
    // Without this take, LENGTH and POSITION would miss the frames captured since the last tick.
    if (d.mode == Mode::Recording)
        takeCaptured(d);  // the length grows as the recording goes on
    switch (p->dwItem) {
    case MCI_STATUS_LENGTH:
        // Lengths and positions are reported in ms, rounded down by toMs.
        p->dwReturn = d.toMs(d.frames());
        break;
    case MCI_STATUS_POSITION:
        p->dwReturn = d.toMs(playedUpTo(d));
        break;
    case MCI_STATUS_MODE:
        p->dwReturn = d.mode == Mode::Playing ? MCI_MODE_PLAY
            : d.mode == Mode::Recording       ? MCI_MODE_RECORD
                                              : MCI_MODE_STOP;
        break;
    case MCI_STATUS_READY:
        // Always ready: the samples are in memory from the open on.
        p->dwReturn = 1;
        break;
    default:
        return MCIERR_UNSUPPORTED_ITEM;
    }
    return 0;
}

MCIERROR devcaps(const Device& d, std::uint32_t flags, MCI_GETDEVCAPS_PARMS* p)
{
    if (const MCIERROR r = checkItemQuery(p, flags, MCI_GETDEVCAPS_ITEM))
        return r;
    // A format query only: nothing is opened.
    const auto canPlay = [&d] {
        const WAVEFORMATEX q = d.waveFormat();
        return waveOutOpen(nullptr, WAVE_MAPPER, &q, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR;
    };
    // The same conditions record() checks before it starts the source.
    const auto canRecord = [&d] {
        const auto source = defaultInput();
        return source && d.format.tag == WAVE_FORMAT_PCM && source->capturable(d.format);
    };
    switch (p->dwItem) {
    case MCI_GETDEVCAPS_CAN_PLAY:
        p->dwReturn = canPlay();
        break;
    case MCI_GETDEVCAPS_CAN_RECORD:
        p->dwReturn = canRecord();
        break;
    case MCI_GETDEVCAPS_DEVICE_TYPE:
        p->dwReturn = MCI_DEVTYPE_WAVEFORM_AUDIO;
        break;
    case MCI_GETDEVCAPS_HAS_AUDIO:
    case MCI_GETDEVCAPS_USES_FILES:
    case MCI_GETDEVCAPS_COMPOUND_DEVICE:
    case MCI_GETDEVCAPS_CAN_SAVE:
        p->dwReturn = 1;
        break;
    case MCI_GETDEVCAPS_HAS_VIDEO:
    case MCI_GETDEVCAPS_CAN_EJECT:
        p->dwReturn = 0;
        break;
    default:
        return MCIERR_UNSUPPORTED_ITEM;
    }
    return 0;
}

MCIERROR where(std::uint32_t flags, MCI_WHERE_PARMS* p)
{
    if (!p)
        return MCIERR_NULL_PARAMETER_BLOCK;
    // MCI_WHERE_SOURCE must be the only flag besides notify and wait.
    if ((flags & ~(MCI_NOTIFY | MCI_WAIT)) != MCI_WHERE_SOURCE)
        return MCIERR_UNSUPPORTED_FLAGS;
    p->rc = MCI_RECT{0, 0, 0, 0};  // sound has no picture
    return 0;
}

void close(Device& d)
{
    // The run is aborted and the target destroyed before the Device is erased; d dangles after
    // this function.
    endRun(d, MCI_NOTIFY_ABORTED);
    destroyTarget(d.target);
    devices().erase(d.id);
}

}  // namespace

MCIERROR mciSendCommand(MCIDEVICEID mciId, std::uint32_t uMsg, std::uint32_t fdwCommand, void* dwParam)
{
    // Handled before the id lookup because open has no device yet.
    if (uMsg == MCI_OPEN)
        return open(fdwCommand, static_cast<MCI_OPEN_PARMS*>(dwParam));
    Device* d = findDevice(mciId);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    // Copied out first: close destroys *d, yet the notify at the end still needs its id.
    const MCIDEVICEID id = d->id;
    // Every parameter record starts with dwCallback, so it is read through MCI_GENERIC_PARMS
    // whatever the command.
    const auto callback = dwParam ? static_cast<MCI_GENERIC_PARMS*>(dwParam)->dwCallback : 0;
    if ((fdwCommand & MCI_NOTIFY) && !dwParam)
        return MCIERR_NULL_PARAMETER_BLOCK;
    MCIERROR result = 0;
    switch (uMsg) {
    case MCI_CLOSE:
        if (fdwCommand & ~(MCI_NOTIFY | MCI_WAIT))
            return MCIERR_UNSUPPORTED_FLAGS;
        close(*d);
        break;
    case MCI_STOP:
        if (fdwCommand & ~(MCI_NOTIFY | MCI_WAIT))
            return MCIERR_UNSUPPORTED_FLAGS;
        endRun(*d, MCI_NOTIFY_ABORTED);
        break;
    // Play and record notify when they end, not here.
    case MCI_PLAY:
        return play(*d, fdwCommand, static_cast<MCI_PLAY_PARMS*>(dwParam));
    case MCI_RECORD:
        return record(*d, fdwCommand, static_cast<MCI_RECORD_PARMS*>(dwParam));
    case MCI_SEEK:
        result = seek(*d, fdwCommand, static_cast<MCI_SEEK_PARMS*>(dwParam));
        break;
    case MCI_SAVE:
        result = save(*d, fdwCommand, static_cast<MCI_SAVE_PARMS*>(dwParam));
        break;
    case MCI_STATUS:
        result = status(*d, fdwCommand, static_cast<MCI_STATUS_PARMS*>(dwParam));
        break;
    case MCI_GETDEVCAPS:
        result = devcaps(*d, fdwCommand, static_cast<MCI_GETDEVCAPS_PARMS*>(dwParam));
        break;
    case MCI_WHERE:
        result = where(fdwCommand, static_cast<MCI_WHERE_PARMS*>(dwParam));
        break;
    default:
        return MCIERR_UNRECOGNIZED_COMMAND;
    }
    // Only a successful command notifies; a failing one reports through its return value alone.
    if (result == 0 && (fdwCommand & MCI_NOTIFY))
        notify(callback, MCI_NOTIFY_SUCCESSFUL, id);
    return result;
}

bool mciGetErrorString(MCIERROR mcierr, char* pszText, std::uint32_t cchText)
{
    if (!pszText || cchText == 0)
        return false;
    // Emptied first, so an unknown code still leaves an empty string in the buffer.
    pszText[0] = '\0';
    const char* text = findErrorText(ErrorTexts, mcierr);
    if (!text)
        return false;
    copyText(text, pszText, cchText);
    return true;
}

namespace platform {
std::size_t openMciDeviceCount() { return devices().size(); }
}  // namespace platform

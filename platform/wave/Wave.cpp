#include "platform/wave/Wave.h"

#include "platform/ErrorText.h"
#include "platform/loop/Timers.h"
#include "platform/wave/AlsaSoundCard.h"
#include "platform/wave/CachingMapper.h"
#include "platform/wave/WaveDevices.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

using namespace platform;

namespace {

// Shown to the operator by the line device when a prompt cannot start, so
// they say what to do about it where there is something to do.
constexpr ErrorText ErrorTexts[] = {
    {MMSYSERR_NOERROR, "The wave output operation succeeded"},
    {MMSYSERR_ERROR, "The wave output device failed"},
    {MMSYSERR_BADDEVICEID, "There is no wave output device with this identifier"},
    {MMSYSERR_NOTENABLED, "The wave output driver is not enabled"},
    {MMSYSERR_ALLOCATED, "The wave output device is already playing another stream"},
    {MMSYSERR_INVALHANDLE, "The wave output handle is not open"},
    {MMSYSERR_NODRIVER, "No sound card is available for wave output"},
    {MMSYSERR_NOMEM, "Not enough memory for wave output"},
    {MMSYSERR_NOTSUPPORTED, "The wave output device does not support this operation"},
    {MMSYSERR_BADERRNUM, "Unknown wave output error code"},
    {MMSYSERR_INVALFLAG, "Unsupported flags for wave output"},
    {MMSYSERR_INVALPARAM, "Invalid parameter for wave output"},
    {WAVERR_BADFORMAT, "The wave output device cannot play this format without conversion"},
    {WAVERR_STILLPLAYING, "Buffers are still queued on the wave output device"},
    {WAVERR_UNPREPARED, "The wave buffer was not prepared"},
    {WAVERR_CANNOTCONVERT,
     "Unsupported wave format: only 8/16-bit PCM, mono or stereo, 1-192 kHz, and G.711 mu-law/A-law can be played"},
};

struct Device {
    std::string name;
    std::shared_ptr<WaveSink> sink;
};

struct Queued {
    WAVEHDR* header;
    std::vector<std::uint8_t> samples;  // in the device's format, whole frames
    std::uint64_t endFrame;  // frame of the run just after this buffer
};

// One open handle. The samples of queued buffers form a "run" that plays
// without gaps from runStart; when the queue empties the run ends, and the
// next write starts a new one at that moment.
struct Stream {
    std::uint32_t id = 0;
    std::shared_ptr<WaveSink> sink;
    WaveFormat format;  // what the sink plays
    CachingMapper mapper;
    TargetId target = 0;
    std::deque<Queued> queue;
    std::uint64_t runStart = 0;
    std::uint64_t runQueued = 0;  // frames
    std::uint64_t runDelivered = 0;  // frames
    OneShotTimer timer;  // the next pump; stops with the stream
    bool drained = false;  // the resampler's tail of this run has been queued

    Stream(const WaveFormat& from, const WaveFormat& to) : format(to), mapper(from, to) {}
};

// A default device; empty while the sound card has not been looked for.
template <class D>
using DefaultSlot = std::optional<std::shared_ptr<D>>;

struct WaveState {
    std::map<std::uint32_t, Device> devices;
    std::uint32_t nextDevice = 0;
    DefaultSlot<WaveSink> defaultSink;
    DefaultSlot<WaveSource> defaultSource;
    std::unordered_map<std::uint32_t, std::unique_ptr<Stream>> streams;
    std::uint32_t nextHandle = 1;
    std::uint32_t refusedWrites = 0;  // writes still to refuse
    std::uint32_t refusalResult = 0;
};

WaveState& state()
{
    static WaveState s;
    return s;
}

HWAVEOUT toHandle(std::uint32_t id) { return reinterpret_cast<HWAVEOUT>(static_cast<std::uintptr_t>(id)); }
std::uintptr_t handleValue(const Stream& s) { return static_cast<std::uintptr_t>(s.id); }

Stream* findStream(HWAVEOUT h)
{
    const auto value = reinterpret_cast<std::uintptr_t>(h);
    if (value == 0 || value > UINT32_MAX)
        return nullptr;
    auto& streams = state().streams;
    auto it = streams.find(static_cast<std::uint32_t>(value));
    return it == streams.end() ? nullptr : it->second.get();
}

// A default device (output or capture): looked for on the sound card at its
// first use, unless one was installed.
template <class D, class Probe>
std::shared_ptr<D> lookedUp(DefaultSlot<D>& slot, Probe probe)
{
    if (!slot)
        slot = probe();
    return *slot;
}

// Null puts the lookup back. Returns what was installed (null when the card
// had not been looked for).
template <class D>
std::shared_ptr<D> installDefault(DefaultSlot<D>& slot, std::shared_ptr<D> device)
{
    std::shared_ptr<D> previous = slot ? *slot : nullptr;
    if (device)
        slot = std::move(device);
    else
        slot.reset();
    return previous;
}

std::shared_ptr<WaveSink> defaultSink()
{
    return lookedUp(state().defaultSink, [] { return AlsaSoundCard::probe(); });
}

bool sinkBusy(const WaveSink* sink)
{
    for (const auto& [id, stream] : state().streams)
        if (stream->sink.get() == sink)
            return true;
    return false;
}

// The format a mapped stream is converted to: the source's own rate and
// channels when the device takes them as 16-bit PCM (decoding G.711 needs no
// resampling), otherwise the device's native format.
WaveFormat mappingTarget(const WaveSink& sink, const WaveFormat& source)
{
    const WaveFormat sameShape{WaveTagPcm, source.channels, source.rate, 16};
    if (isConvertibleTarget(sameShape) && sink.takes(sameShape))
        return sameShape;
    return sink.nativeFormat();
}

void notify(const Stream& s, std::uint32_t code, std::intptr_t lParam = 0)
{
    if (s.target)
        postMessage(s.target, code, handleValue(s), lParam);
}

// A sink that throws must not stall the stream: every call into a sink goes
// through this, so the error goes to the loop's error display and the
// buffers still come back.
template <class F>
void callSink(F&& f)
{
    runReportingErrors(std::forward<F>(f));
}

void handBack(const Stream& s, WAVEHDR* h)
{
    h->dwFlags = (h->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
    notify(s, MM_WOM_DONE, reinterpret_cast<std::intptr_t>(h));
}

std::uint64_t frameTime(const Stream& s, std::uint64_t frame)
{
    // Rounded up: a buffer is done no earlier than its last sample.
    return s.runStart + (frame * 1000 + s.format.rate - 1) / s.format.rate;
}

void pump(std::uint32_t id);

void arm(Stream& s)
{
    s.timer.stop();
    if (s.queue.empty())
        return;
    const std::uint64_t t = now();
    const std::uint64_t due = std::min(t + PlaySliceMs, frameTime(s, s.queue.front().endFrame));
    const std::uint32_t id = s.id;
    s.timer.start(static_cast<std::uint32_t>(due > t ? due - t : 0), [id] { pump(id); });
}

// The run's last buffer has played: what the resampler still holds of it
// (a few milliseconds) is played before the buffer comes back, so a prompt
// keeps its end. Returns whether there was anything.
bool extendByTail(Stream& s, Queued& last)
{
    s.drained = true;
    std::vector<std::uint8_t> tail;
    try {
        s.mapper.drain(tail);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::uint64_t frames = tail.size() / s.format.blockAlign();
    if (frames == 0)
        return false;
    last.samples.insert(last.samples.end(), tail.begin(), tail.end());
    last.endFrame += frames;
    s.runQueued += frames;
    return true;
}

// Hands the sink what has become audible since the last call and gives back
// every buffer whose last frame has been played.
void pump(std::uint32_t id)
{
    auto it = state().streams.find(id);
    if (it == state().streams.end())
        return;
    Stream& s = *it->second;
    const std::uint64_t elapsed = now() - s.runStart;
    const std::uint64_t due = std::min(elapsed * s.format.rate / 1000, s.runQueued);
    const std::size_t align = s.format.blockAlign();
    while (!s.queue.empty()) {
        Queued& q = s.queue.front();
        const std::uint64_t first = q.endFrame - q.samples.size() / align;
        const std::uint64_t upTo = std::min(due, q.endFrame);
        if (upTo > s.runDelivered) {
            const auto from = static_cast<std::size_t>((s.runDelivered - first) * align);
            const auto to = static_cast<std::size_t>((upTo - first) * align);
            s.runDelivered = upTo;
            callSink([&] { s.sink->play(std::span<const std::uint8_t>(q.samples).subspan(from, to - from)); });
        }
        if (s.runDelivered < q.endFrame)
            break;
        if (s.queue.size() == 1 && !s.drained && extendByTail(s, q))
            continue;
        WAVEHDR* h = q.header;
        s.queue.pop_front();
        handBack(s, h);
    }
    arm(s);
}

MMRESULT checkHeader(const WAVEHDR* h, std::uint32_t size)
{
    if (!h || size < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

// A header that is still queued keeps its prepared mark.
MMRESULT markPrepared(HWAVEOUT hwo, WAVEHDR* pwh, std::uint32_t cbwh, bool prepared)
{
    if (!findStream(hwo))
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = checkHeader(pwh, cbwh))
        return r;
    if (pwh->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    pwh->dwFlags = prepared ? pwh->dwFlags | WHDR_PREPARED : pwh->dwFlags & ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

WaveFormat readFormat(const WAVEFORMATEX* f)
{
    // From the bytes: the description may be a bare 16-byte "fmt " block,
    // shorter than the structure.
    const auto* b = reinterpret_cast<const unsigned char*>(f);
    WaveFormat w;
    std::memcpy(&w.tag, b + offsetof(WAVEFORMATEX, wFormatTag), 2);
    std::memcpy(&w.channels, b + offsetof(WAVEFORMATEX, nChannels), 2);
    std::memcpy(&w.rate, b + offsetof(WAVEFORMATEX, nSamplesPerSec), 4);
    std::memcpy(&w.bits, b + offsetof(WAVEFORMATEX, wBitsPerSample), 2);
    return w;
}

}  // namespace

namespace platform {

std::uint32_t addOutputDevice(std::string name, std::shared_ptr<WaveSink> sink)
{
    auto& s = state();
    const std::uint32_t id = s.nextDevice++;
    s.devices.emplace(id, Device{std::move(name), std::move(sink)});
    return id;
}

bool removeOutputDevice(std::uint32_t id) { return state().devices.erase(id) != 0; }

std::vector<OutputDeviceInfo> outputDevices()
{
    std::vector<OutputDeviceInfo> out;
    for (const auto& [id, d] : state().devices)
        out.push_back(OutputDeviceInfo{id, d.name});
    return out;
}

std::shared_ptr<WaveSink> setDefaultOutput(std::shared_ptr<WaveSink> sink)
{
    return installDefault(state().defaultSink, std::move(sink));
}

std::shared_ptr<WaveSource> defaultInput()
{
    return lookedUp(state().defaultSource, [] { return AlsaSoundCard::probeCapture(); });
}

std::shared_ptr<WaveSource> setDefaultInput(std::shared_ptr<WaveSource> source)
{
    return installDefault(state().defaultSource, std::move(source));
}

ScopedNoSoundCard::ScopedNoSoundCard() : m_output(setDefaultOutput(nullptr)), m_input(setDefaultInput(nullptr))
{
    state().defaultSink = std::shared_ptr<WaveSink>();  // looked for, and none found
    state().defaultSource = std::shared_ptr<WaveSource>();
}

ScopedNoSoundCard::~ScopedNoSoundCard()
{
    setDefaultOutput(std::move(m_output));
    setDefaultInput(std::move(m_input));
}

std::size_t openWaveOutCount() { return state().streams.size(); }

void refuseWaveOutWrites(std::uint32_t count, std::uint32_t result)
{
    state().refusedWrites = count;
    state().refusalResult = result;
}

void forgetOpenWaveOuts()
{
    auto& s = state();
    for (auto& entry : s.streams) {
        auto& stream = entry.second;
        stream->timer.stop();
        callSink([&] { stream->sink->stop(); });
    }
    s.streams.clear();
}

}  // namespace platform

MMRESULT waveOutOpen(HWAVEOUT* phwo, std::uint32_t uDeviceID, const WAVEFORMATEX* pwfx, std::uintptr_t dwCallback,
                     std::uintptr_t /*dwInstance: window notifications do not carry it*/, std::uint32_t fdwOpen)
{
    const std::uint32_t callback = fdwOpen & CALLBACK_TYPEMASK;
    if ((fdwOpen & ~(WAVE_FORMAT_QUERY | WAVE_MAPPED | CALLBACK_TYPEMASK)) != 0 ||
        (callback != CALLBACK_NULL && callback != CALLBACK_WINDOW))
        return MMSYSERR_INVALFLAG;
    const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    if (phwo)
        *phwo = nullptr;
    if (!pwfx || (!query && !phwo))
        return MMSYSERR_INVALPARAM;

    std::shared_ptr<WaveSink> sink;
    if (uDeviceID == WAVE_MAPPER) {
        sink = defaultSink();
        if (!sink)
            return MMSYSERR_NODRIVER;
    } else {
        auto& devices = state().devices;
        auto it = devices.find(uDeviceID);
        if (it == devices.end())
            return MMSYSERR_BADDEVICEID;
        sink = it->second.sink;
    }

    // The default device converts whatever it is given, as a sound card's
    // mixer would; a numbered device only when the caller allows it.
    const bool mayMap = (fdwOpen & WAVE_MAPPED) != 0 || uDeviceID == WAVE_MAPPER;
    const WaveFormat source = readFormat(pwfx);
    WaveFormat played = source;
    if (!isConvertibleTarget(source) || !sink->takes(source)) {
        if (!isConvertibleSource(source))
            return WAVERR_CANNOTCONVERT;
        if (!mayMap)
            return WAVERR_BADFORMAT;
        played = mappingTarget(*sink, source);
        if (!isConvertibleTarget(played))
            return WAVERR_CANNOTCONVERT;
    }
    if (query)
        return MMSYSERR_NOERROR;

    const auto target = static_cast<TargetId>(dwCallback);
    if (callback == CALLBACK_WINDOW && (dwCallback > UINT32_MAX || !targetExists(target)))
        return MMSYSERR_INVALPARAM;
    if (sinkBusy(sink.get()))
        return MMSYSERR_ALLOCATED;

    auto& s = state();
    std::unique_ptr<Stream> stream;
    try {
        stream = std::make_unique<Stream>(source, played);
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    } catch (...) {
        return MMSYSERR_ERROR;
    }
    MMRESULT started = MMSYSERR_ERROR;
    callSink([&] { started = sink->start(played); });
    if (started != MMSYSERR_NOERROR)
        return started;

    stream->id = s.nextHandle++;
    stream->sink = std::move(sink);
    stream->target = callback == CALLBACK_WINDOW ? target : 0;
    Stream& opened = *stream;
    s.streams.emplace(opened.id, std::move(stream));
    *phwo = toHandle(opened.id);
    notify(opened, MM_WOM_OPEN);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, std::uint32_t cbwh)
{
    return markPrepared(hwo, pwh, cbwh, true);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, std::uint32_t cbwh)
{
    return markPrepared(hwo, pwh, cbwh, false);
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, std::uint32_t cbwh)
{
    Stream* s = findStream(hwo);
    if (!s)
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = checkHeader(pwh, cbwh))
        return r;
    if (!(pwh->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (pwh->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    if (!pwh->lpData && pwh->dwBufferLength > 0)
        return MMSYSERR_INVALPARAM;
    if (auto& st = state(); st.refusedWrites > 0) {
        --st.refusedWrites;
        return st.refusalResult;
    }

    Queued q{pwh, {}, 0};
    try {
        const auto* data = reinterpret_cast<const std::uint8_t*>(pwh->lpData);
        s->mapper.convert(std::span<const std::uint8_t>(data, data ? pwh->dwBufferLength : 0), q.samples);
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
    if (s->queue.empty()) {
        s->runStart = now();
        s->runQueued = s->runDelivered = 0;
    }
    s->drained = false;
    s->runQueued += q.samples.size() / s->format.blockAlign();
    q.endFrame = s->runQueued;
    pwh->dwFlags = (pwh->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    s->queue.push_back(std::move(q));
    if (s->queue.size() == 1)
        arm(*s);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo)
{
    Stream* s = findStream(hwo);
    if (!s)
        return MMSYSERR_INVALHANDLE;
    std::deque<Queued> handedBack;
    handedBack.swap(s->queue);
    arm(*s);  // stops the timer: nothing is queued
    s->mapper.reset();
    callSink([&] { s->sink->flush(); });
    for (Queued& q : handedBack)
        handBack(*s, q.header);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo)
{
    Stream* s = findStream(hwo);
    if (!s)
        return MMSYSERR_INVALHANDLE;
    if (!s->queue.empty())
        return WAVERR_STILLPLAYING;
    arm(*s);
    callSink([&] { s->sink->stop(); });
    notify(*s, MM_WOM_CLOSE);
    state().streams.erase(s->id);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, char* pszText, std::uint32_t cchText)
{
    if (!pszText || cchText == 0)
        return MMSYSERR_INVALPARAM;
    const char* found = findErrorText(ErrorTexts, mmrError);
    const bool known = found != nullptr;
    copyText(known ? found : "Unknown wave output error code", pszText, cchText);
    return known ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
}

std::uint32_t waveOutGetNumDevs() { return static_cast<std::uint32_t>(state().devices.size()); }

/*
 * Streams a WAV file's data chunk into a wave output in 48000-byte chunks, which is three seconds
 * of the 8 kHz 16-bit mono voice format. The constructor finds the WAVE form and its fmt chunk.
 * start checks the format, seeks the data chunk, opens the output, queues one buffer and reads the
 * next into the other. Each chunk that comes back goes to chunkDone, which queues the read-ahead
 * or, after the last chunk, releases everything.
 */
#include "line/PromptPlayback.h"

#include "line/TapiErrors.h"

#include <algorithm>

namespace {

constexpr std::uint32_t VoiceBytesPerSecond = 8000 * 16 / 8;  // the device's voice format: 8 kHz, 16 bits, mono
constexpr std::uint32_t ChunkSize = VoiceBytesPerSecond * 3;
constexpr std::uint32_t MaxFormatBlock = 1 << 16;  // a larger "fmt " chunk is no format description

[[noreturn]] void raiseWaveFileError() { throw ETapiWaveFail(0, ErrorMessage(ETapiWaveFail::Code)); }

[[noreturn]] void raiseReadError() { throw ETapiWaveFail(ecTapiWaveReadFail, ErrorMessage(ecTapiWaveReadFail)); }

[[noreturn]] void raiseWaveOutError(MMRESULT r)
{
    char text[129] = {};
    waveOutGetErrorTextA(r, text, sizeof text);
    throw ETapiWaveFail(0, text);
}

}  // namespace

void PromptPlayback::CloseFile::operator()(HMMIO file) const { mmioClose(file, 0); }

PromptPlayback::PromptPlayback(const std::string& fileName)
    : m_file(mmioOpenA(fileName.c_str(), nullptr, MMIO_ALLOCBUF | MMIO_READ))
{
    m_riff.fccType = mmioStringToFOURCCA("WAVE", 0);
    if (!m_file || mmioDescend(m_file.get(), &m_riff, nullptr, MMIO_FINDRIFF) != 0)
        raiseWaveFileError();
    m_format.ckid = mmioStringToFOURCCA("fmt ", 0);
    // The RIFF chunk is the parent, so the search stays inside the WAVE form. An oversized fmt
    // block is rejected here, before start allocates a buffer of its size.
    if (mmioDescend(m_file.get(), &m_format, &m_riff, MMIO_FINDCHUNK) != 0 || m_format.cksize > MaxFormatBlock)
        raiseWaveFileError();
}

PromptPlayback::~PromptPlayback() { release(Ending::Stopped); }

PromptPlayback::Outcome PromptPlayback::start(std::uint32_t device, bool mapped, platform::TargetId window,
                                              std::uintptr_t instance)
{
    HMMIO file = m_file.get();
    // The block is handed over as it stands; it is never shorter than a
    // format description, so nothing reads past it.
    std::vector<char> format(std::max<std::size_t>(m_format.cksize, sizeof(WAVEFORMATEX)), 0);
    if (mmioRead(file, format.data(), static_cast<std::int32_t>(m_format.cksize)) == -1)
        raiseReadError();
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(format.data());
    const std::uint32_t mapping = mapped ? WAVE_MAPPED : 0;
    // The query-only open checks the format without opening the device, so an unplayable format
    // raises before the data chunk is sought.
    if (const MMRESULT r = waveOutOpen(nullptr, device, wfx, 0, 0, WAVE_FORMAT_QUERY | mapping))
        raiseWaveOutError(r);
    mmioAscend(file, &m_format, 0);
    MMCKINFO data{};
    data.ckid = mmioStringToFOURCCA("data", 0);
    if (mmioDescend(file, &data, &m_riff, MMIO_FINDCHUNK) != 0)
        raiseWaveFileError();
    m_dataSize = data.cksize;
    HWAVEOUT out = nullptr;
    const MMRESULT r = waveOutOpen(&out, device, wfx, window, instance, CALLBACK_WINDOW | mapping);
    // A disabled output is not an error. The prompt is skipped with no output held, so a later
    // release only closes the file.
    if (r == MMSYSERR_NOTENABLED)
        return Outcome::Skipped;
    if (r != 0)
        raiseWaveOutError(r);
    m_out = out;
    m_buffers[0].assign(ChunkSize, 0);
    m_buffers[1].assign(ChunkSize, 0);
    readChunk();
    return queueChunk();
}

void PromptPlayback::readChunk()
{
    // Reads at most the data not yet queued. For example, with 100000 data bytes the chunks are
    // 48000, 48000, then 4000, and queueing the 4000 sets m_last.
    const std::uint32_t length = std::min(ChunkSize, m_dataSize - m_queued);
    const std::int32_t got = mmioRead(m_file.get(), m_buffers[m_next].data(), static_cast<std::int32_t>(length));
    if (got == -1)
        raiseReadError();
    // A file shorter than its data chunk says plays what it holds, not stale buffer bytes.
    m_lastRead = static_cast<std::uint32_t>(got);
    m_fileShort = m_lastRead < length;
}

PromptPlayback::Outcome PromptPlayback::queueChunk()
{
    m_header = WAVEHDR{};
    m_header.lpData = m_buffers[m_next].data();
    m_header.dwBufferLength = m_lastRead;
    m_next ^= 1;
    waveOutPrepareHeader(m_out, &m_header, sizeof m_header);
    // A refused write leaves nothing queued, so the header is unprepared here and the caller
    // abandons the prompt.
    if (waveOutWrite(m_out, &m_header, sizeof m_header) != 0) {
        waveOutUnprepareHeader(m_out, &m_header, sizeof m_header);
        return Outcome::Refused;
    }
    m_queued += m_lastRead;
    // A short read or fully queued data marks this chunk as the last, so no read-ahead follows it.
    m_last = m_fileShort || m_queued >= m_dataSize;
    if (m_last)
        return Outcome::Playing;
    try {
        readChunk();
    } catch (...) {
        m_last = true;  // the queued chunk is the last: the prompt ends when it is done
        throw;
    }
    return Outcome::Playing;
}

PromptPlayback::Outcome PromptPlayback::chunkDone()
{
    waveOutUnprepareHeader(m_out, &m_header, sizeof m_header);
    if (!m_last)
        return queueChunk();
    release(Ending::Finished);
    return Outcome::Finished;
}

void PromptPlayback::stop()
{
    if (!m_out)
        return;
    // Setting m_last makes the chunkDone for the reset chunk finish the prompt instead of queueing
    // another chunk.
    m_last = true;
    waveOutReset(m_out);
}

void PromptPlayback::release(Ending how)
{
    if (m_out) {
        if (how == Ending::Stopped)
            waveOutReset(m_out);
        waveOutUnprepareHeader(m_out, &m_header, sizeof m_header);
        waveOutClose(m_out);
        m_out = nullptr;
    }
    // Because m_out is cleared above, the destructor's later release, after a finished prompt,
    // only repeats these resets.
    m_file.reset();
    m_buffers[0] = {};
    m_buffers[1] = {};
}

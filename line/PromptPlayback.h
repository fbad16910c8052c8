// One prompt played from a WAV file into a wave output, a chunk at a time:
// it owns the open file, the output and the two chunk buffers (one queued,
// one read ahead), and lets go of them in one place. The output's notices
// (MM_WOM_*) go to the loop target given at start; its owner hands every
// chunk that comes back to chunkDone. Loop thread only.
#pragma once

#include "platform/loop/Loop.h"
#include "platform/wave/Mmio.h"
#include "platform/wave/Wave.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PromptPlayback {
public:
    // Opens the file and finds its format description; raises ETapiWaveFail
    // when it is no wave file or has none.
    explicit PromptPlayback(const std::string& fileName);
    // A prompt still playing is stopped.
    ~PromptPlayback();
    PromptPlayback(const PromptPlayback&) = delete;
    PromptPlayback& operator=(const PromptPlayback&) = delete;

    enum class Outcome {
        Playing,  // a chunk is queued
        Finished,  // the last chunk came back; file and output are let go
        Refused,  // the output refused a chunk: nothing is queued any more
        Skipped,  // the output is not enabled: the prompt is left out quietly
    };

    // Opens wave device `device` for the file's format (converted where the
    // device cannot take it, when `mapped`) and queues the first chunk.
    // Raises ETapiWaveFail when the format cannot be played or the file
    // cannot be read. Never Finished.
    Outcome start(std::uint32_t device, bool mapped, platform::TargetId window, std::uintptr_t instance);
    // The queued chunk came back: queues the next one, or finishes after the
    // last. A read-ahead that fails raises ETapiWaveFail once the next chunk
    // is queued; that chunk is then the last.
    Outcome chunkDone();
    // Cuts the prompt short: the queued chunk comes back at once, and the
    // prompt finishes with it.
    void stop();

    // The open output; none before start and after the end.
    HWAVEOUT output() const { return m_out; }

private:
    // A prompt that finished has had its last chunk back: the output holds
    // nothing, and a reset would only cut off what the card still plays.
    // A prompt let go of while a chunk may be queued throws that away first.
    enum class Ending { Finished, Stopped };
    void release(Ending how);
    void readChunk();
    Outcome queueChunk();

    struct CloseFile {
        void operator()(HMMIO file) const;
    };
    std::unique_ptr<MmioHandle, CloseFile> m_file;
    MMCKINFO m_riff{};
    MMCKINFO m_format{};
    HWAVEOUT m_out = nullptr;
    WAVEHDR m_header{};
    std::vector<char> m_buffers[2];
    int m_next = 0;  // the buffer read ahead, queued next
    std::uint32_t m_dataSize = 0;  // what the data chunk says it holds
    std::uint32_t m_queued = 0;  // bytes handed to the output so far
    std::uint32_t m_lastRead = 0;
    bool m_fileShort = false;  // the file ended before its data chunk said
    bool m_last = false;  // the queued chunk is the last one
};

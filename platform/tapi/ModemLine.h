// A line device on a voice modem (the V.253 voice command set) behind a
// serial port: `line "USB Voice Modem" backend=modem device=/dev/ttyACM0`.
//
// Everything runs on the loop's thread: the port is read through a
// descriptor watch, commands wait for their results with loop timers, and
// the prompt reaches the modem from the line's wave output, paced so that
// the modem never holds more than MaxQueuedMs of it: a key stops a prompt
// that quickly even on a modem that ignores the request to clear its buffer.
//
// A port that cannot be had, a modem that is unplugged, errs or stops
// answering puts the line out of service (LineEvents::lineState, with the
// reason) and ends its call; opening the line again tries the port again.
#pragma once

#include "platform/loop/Loop.h"
#include "platform/loop/Timers.h"
#include "platform/tapi/LineBackend.h"
#include "platform/tapi/SerialPort.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::telephony {

constexpr std::uint32_t MaxQueuedMs = 250;

// The modem's sample formats we can send; chosen from +VSM=? by name.
enum class SampleKind { Linear16, Linear8, ULaw, ALaw };

struct VoiceFormat {
    SampleKind kind = SampleKind::Linear16;
    int id = 0;  // the modem's own number for it
    std::uint32_t bytesPerSecond() const { return kind == SampleKind::Linear16 ? 16000 : 8000; }
};

// The best 8000 Hz format among +VSM=? answer lines: 16-bit linear, then
// 8-bit linear, mu-law, A-law.
std::optional<VoiceFormat> chooseVoiceFormat(const std::vector<std::string>& lines);
// Whether a +FCLASS=? answer offers voice (class 8).
bool offersVoice(const std::string& classes);
// 8 kHz 16-bit little-endian samples in the modem's format.
std::string encodeSamples(SampleKind kind, std::span<const std::uint8_t> samples);
// What follows ATD for a dial string: keys, `,` `W` `T` `P`, formatting
// dropped. Nothing else may reach the modem (a `;` or any other letter
// would be read as a further command): nullopt then.
std::optional<std::string> modemDialDigits(const std::string& dialString);

struct ModemSettings {
    PortSettings port;
    std::vector<std::string> init;  // the operator's own commands, after the set-up
    std::uint32_t ringGapMs = 5000;  // ringback gone this long: answered (+VRA)
    std::uint32_t noRingMs = 10000;  // no ringback at all this long: answered (+VRN)
    std::string stopSequence = "\x10\x18";  // clears the modem's buffer, before DLE ETX
    std::uint32_t commandTimeoutMs = 3000;
};

// The modem options of a line; nullopt with `problem` for a bad one.
std::optional<ModemSettings> parseModemSettings(const LineConfig& config, std::string& problem);

class ModemLine final : public LineBackend {
public:
    ModemLine(const LineConfig& config, ModemSettings settings, LineEvents& events);
    ~ModemLine() override;
    ModemLine(const ModemLine&) = delete;
    ModemLine& operator=(const ModemLine&) = delete;

    std::uint32_t mediaModes() const override;
    std::string providerInfo() const override;
    std::shared_ptr<WaveSink> waveOutput() override { return m_sink; }
    std::int32_t open() override;
    bool accepts(const std::string& dialString, const DialPlan& plan) const override;
    NetCallId dial(const std::string& dialString, const DialPlan& plan) override;
    void answer(NetCallId call) override;
    void hangUp(NetCallId call, const char* reason) override;

    // The modem has been set up and waits for calls (tests).
    bool ready() const { return m_ready; }

    // From the line's wave output.
    void audioStart();
    void audioPlay(std::span<const std::uint8_t> samples);
    void audioFlush();
    void audioStop();

private:
    struct Command {
        std::string bytes;  // as sent
        std::string name;  // for the operator
        std::uint32_t timeoutMs;
        std::function<void(const std::string& result, const std::vector<std::string>& info)> done;
    };
    enum class Mode { Closed, Command, Transmit };
    enum class CallState { None, Dialling, Ringback, Connected, Offered };

    bool openPort(std::string& error);
    void startProbe();
    void queue(Command c, bool first = false);
    void runQueue();
    void issue(Command c);
    void complete(const std::string& result);
    void send(const std::string& bytes);
    void flushOut();
    void onReadable();
    void onByte(char c);
    void onLine(const std::string& line);
    void onEvent(char code);
    void onRing();
    void fault(const std::string& reason);

    void connected();
    void ended(std::uint32_t mode, const char* outcome);
    void farEndGone();
    void goOnHook();
    void note(const char* outcome);
    void pump();
    void endTransmit(bool clear);

    LineConfig m_config;
    ModemSettings m_settings;
    LineEvents& m_events;
    SerialPort m_port;
    WatchId m_watch = 0;
    std::string m_out;  // bytes the port has not taken yet
    std::shared_ptr<WaveSink> m_sink;
    TimerSet m_soon;  // work that waits for the current handler to return

    Mode m_mode = Mode::Closed;
    bool m_ready = false;
    bool m_probed = false;
    bool m_voice = false;
    VoiceFormat m_format;
    std::string m_identity;

    std::deque<Command> m_queue;
    std::optional<Command> m_current;
    std::vector<std::string> m_info;
    OneShotTimer m_commandTimer;
    std::string m_lineText;
    bool m_dle = false;

    NetCallId m_nextId = 1;
    NetCallId m_call = 0;
    CallState m_callState = CallState::None;
    std::uint32_t m_rings = 0;
    bool m_ringbackSeen = false;
    OneShotTimer m_answerTimer;
    OneShotTimer m_ringTimer;
    CallerIdentity m_caller;

    bool m_txWanted = false;  // a prompt is playing into the line
    bool m_txEnding = false;  // its end came: the rest goes out, then DLE ETX
    std::string m_txPending;  // in the modem's format, not yet sent
    std::uint64_t m_txStart = 0;
    std::uint64_t m_txSent = 0;
    OneShotTimer m_paceTimer;
};

}  // namespace platform::telephony

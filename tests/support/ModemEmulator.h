// A voice modem for tests: it answers the V.253 voice commands on a local
// socket (the line's device= path) and plays the far side of each call by a
// script. It runs on the same message loop as the line, through a watch on
// its socket, so on the virtual loop everything happens in a fixed order.
//
// It plays what it is sent at the modem's own pace and keeps it, so a test
// can compare what a callee heard with the prompt, and how much of it was
// still heard after a key was pressed.
#pragma once

#include "platform/loop/Loop.h"
#include "platform/loop/Timers.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace modemtest {

// How a dialled number behaves.
struct Callee {
    enum class Kind { Answer, Busy, NoDialTone, NoAnswer } kind = Kind::Answer;
    unsigned ringbacks = 2;
    // Moments in the prompt, in ms of audio heard.
    std::optional<std::uint32_t> keyAtMs;
    char key = '5';
    std::optional<std::uint32_t> hangUpAtMs;  // loop-current break
    std::optional<std::uint32_t> unplugAtMs;  // the modem goes away
};

struct ModemScript {
    bool voice = true;
    std::vector<std::string> formats{
        R"(0,"8-BIT LINEAR",8,0,(8000),(0),(0))",
        R"(1,"IMA ADPCM",4,0,(8000),(0),(0))",
        R"(129,"16-BIT LINEAR",16,0,(7200,8000,11025),(0),(0))",
        R"(131,"8-BIT ULAW",8,0,(8000),(0),(0))",
    };
    bool clearsOnCancel = true;  // DLE CAN empties the buffer
    std::uint32_t transmitReadyMs = 0;  // AT+VTX to CONNECT
    std::uint32_t ringMs = 4000;  // one ringback cycle
    bool okAtOnce = false;  // ATD gives OK at once; ringback only as events
    std::optional<std::size_t> silentAfter;  // commands answered before it falls silent
    bool garbage = false;  // noise bytes around every answer
    std::map<std::string, Callee> callees;  // by the digits dialled; others answer
};

// One call as the emulated far side saw it.
struct EmulatedCall {
    std::string number;
    std::string outcome;  // "answered", "busy", ...
    std::string heard;  // the prompt bytes played to the callee
    std::size_t heardAtKey = std::string::npos;  // heard.size() when the key went
    bool incoming = false;
};

class ModemEmulator {
public:
    ModemEmulator(std::string socketPath, ModemScript script);
    ~ModemEmulator();
    ModemEmulator(const ModemEmulator&) = delete;
    ModemEmulator& operator=(const ModemEmulator&) = delete;

    const std::string& path() const { return m_path; }
    // Every command line received, as sent.
    const std::vector<std::string>& commands() const { return m_commands; }
    const std::vector<EmulatedCall>& calls() const { return m_calls; }
    bool connected() const { return m_client >= 0; }
    bool onHook() const { return !m_offHook; }
    bool transmitting() const { return m_transmit; }
    std::uint32_t bytesPerSecond() const { return m_rate; }
    // The most the modem ever held unplayed, in bytes.
    std::size_t mostBuffered() const { return m_mostBuffered; }
    // A call comes in from `number`: RING with the caller's identity.
    void ring(const std::string& number);
    // The modem is pulled out: the connection ends.
    void unplug();
    // Sends bytes of the test's own to the line, as the modem would.
    void write(const std::string& bytes);
    ModemScript& script() { return m_script; }

private:
    void accept();
    void onReadable();
    void onByte(char c);
    void onCommand(const std::string& line);
    void reply(const std::string& text);
    void event(char code);
    void stopCallTimers();
    void dial(const std::string& number);
    void play();
    void startTicker();
    void endTransmit();

    std::string m_path;
    ModemScript m_script;
    int m_listen = -1;
    int m_client = -1;
    platform::WatchId m_listenWatch = 0, m_clientWatch = 0;
    platform::TimerSet m_timers;  // what the far side of a call does next
    std::vector<std::string> m_commands;
    std::vector<EmulatedCall> m_calls;
    std::string m_line;
    bool m_offHook = false;
    bool m_dialling = false;
    bool m_ringing = false;
    bool m_transmit = false;
    bool m_draining = false;
    bool m_dle = false;
    std::uint32_t m_rate = 16000;
    std::string m_buffer;  // sent to the modem, not yet played
    std::size_t m_mostBuffered = 0;
    std::uint64_t m_lastPlay = 0;
    std::uint64_t m_remainder = 0;
    platform::RepeatingTimer m_ticker;
    std::size_t m_call = std::string::npos;  // index in m_calls
    Callee m_callee;
};

}  // namespace modemtest

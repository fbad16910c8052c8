// A line device whose calls a test drives by hand: it records what the
// program asked of it and fires connect, key, prompt-end and failure events
// the way the real device does (posted events through the loop, keys before
// the stopped prompt's end notice).
#pragma once

#include "line/AdTapi.h"
#include "line/TapiErrors.h"
#include "platform/loop/Loop.h"

#include <functional>
#include <string>
#include <vector>

class ScriptedTapiDevice : public TApdTapiDevice {
public:
    explicit ScriptedTapiDevice(TComponent* owner) : TApdTapiDevice(owner)
    {
        m_target = platform::createTarget([this](std::uint32_t code, std::uintptr_t, std::intptr_t) -> std::intptr_t {
            deliver(code);
            return 0;
        });
    }
    ~ScriptedTapiDevice() override { platform::destroyTarget(m_target); }

    // What the program did, in order: "voice:1", "dial:<text>", "play:<file>", "cancel".
    std::vector<std::string> calls;
    std::vector<std::string> dials;
    bool refuseVoice = false;
    std::function<void()> dialError;  // throws to refuse a dial
    std::function<void()> playError;  // throws to refuse a prompt
    std::function<void()> whileDialling;  // runs inside Dial once the call is placed
    bool lineActive = false;
    bool playing = false;
    bool everOpened = false;

    void SetEnableVoice(bool on) override
    {
        calls.push_back(std::string("voice:") + (on ? "1" : "0"));
        if (on && refuseVoice)
            throw ETapiVoiceNotSupported();
        m_enableVoice = on;
    }
    void Dial(const std::string& number) override
    {
        calls.push_back("dial:" + number);
        if (lineActive)
            throw ETapiBusy();
        if (dialError)
            dialError();
        dials.push_back(number);
        lineActive = everOpened = true;
        if (whileDialling)
            whileDialling();
    }
    bool CancelCall() override
    {
        calls.push_back("cancel");
        if (playing)
            stopPrompt();
        // The real device reports the end once more when nothing is connected.
        if (!lineActive && everOpened)
            post(FailNotice);
        lineActive = false;
        return true;
    }
    void PlayWaveFile(const std::string& file) override
    {
        calls.push_back("play:" + file);
        if (playError)
            playError();
        playing = true;
    }

    // Far-end actions.
    void answer() { post(ConnectNotice); }
    void failCall()  // busy, no answer: the line is released before the report
    {
        lineActive = false;
        post(FailNotice);
    }
    void key(char digit)
    {
        if (playing && WaveStopOnDTMF)
            stopPrompt();
        if (OnTapiDTMF)
            OnTapiDTMF(this, digit, 0);
    }
    void promptEnds()  // played to its end
    {
        playing = false;
        if (OnTapiWaveNotify)
            OnTapiWaveNotify(this, wnPlayDone);
    }

private:
    enum : std::uint32_t { ConnectNotice = 1, FailNotice = 2, DoneNotice = 3 };
    void post(std::uint32_t code) { platform::postMessage(m_target, code); }
    void stopPrompt()
    {
        playing = false;
        post(DoneNotice);
    }
    void deliver(std::uint32_t code)
    {
        if (code == ConnectNotice && OnTapiConnect)
            OnTapiConnect(this);
        else if (code == FailNotice && OnTapiFail)
            OnTapiFail(this);
        else if (code == DoneNotice && OnTapiWaveNotify)
            OnTapiWaveNotify(this, wnPlayDone);
    }
    platform::TargetId m_target;
};

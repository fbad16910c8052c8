// A usage handle on the telephony service, on the virtual loop, with every
// message its callback receives recorded in order.
#pragma once

#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/SimControl.h"
#include "platform/tapi/Tapi.h"
#include "platform/wave/Wave.h"
#include "platform/wave/WaveDevices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct Received {
    std::uint32_t hDevice, message;
    std::uintptr_t instance, p1, p2, p3;
    std::uint64_t at;
};

inline std::vector<Received>& received()
{
    static std::vector<Received> log;
    return log;
}

inline platform::VirtualLoop* g_loop = nullptr;

extern "C" inline void recordMessage(std::uint32_t hDevice, std::uint32_t message, std::uintptr_t instance,
                                     std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3)
{
    received().push_back(Received{hDevice, message, instance, p1, p2, p3, g_loop ? g_loop->now() : 0});
}

// Two lines, and numbers for every way a call can go. Timing is spelled out
// so the expected instants below can be read off it.
inline constexpr const char* TestConfig = R"(
line "Simulated Voice Modem" media=voice,data features=makecall
line "Data Only" media=data features=makecall wave=no
timing reply=20ms dialtone=500ms digit=100ms pause=2s proceed=1500ms ring=5s giveup=60s callerid=1s
number 100 answer rings=2 keys=5@3s,#@4s
number 200 busy
number 201 busy signal=disconnect
number 300 noanswer
number 400 answer rings=1 hangup=10s
number 500 unobtainable
number 600 answer rings=0
number 5550100 answer name="Zhang San" keys=7@1s
number 5550199 answer callerid=blocked
)";

// The wave device table's id of a line's call device.
inline std::uint32_t lineWaveOut(const std::string& lineName)
{
    for (const auto& d : platform::outputDevices())
        if (d.name == lineName + " (wave out)")
            return d.id;
    ADD_FAILURE() << "no wave device for " << lineName;
    return 0;
}

// Samples (8 kHz 16-bit mono) playing into a wave device until stopped.
struct Playing {
    HWAVEOUT out = nullptr;
    WAVEHDR header{};
    std::string data;
};

inline std::unique_ptr<Playing> play(std::uint32_t waveDevice, std::string bytes)
{
    auto p = std::make_unique<Playing>();
    p->data = std::move(bytes);
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    EXPECT_EQ(waveOutOpen(&p->out, waveDevice, &format, 0, 0, CALLBACK_NULL), 0u);
    p->header.lpData = p->data.data();
    p->header.dwBufferLength = static_cast<std::uint32_t>(p->data.size());
    EXPECT_EQ(waveOutPrepareHeader(p->out, &p->header, sizeof p->header), 0u);
    EXPECT_EQ(waveOutWrite(p->out, &p->header, sizeof p->header), 0u);
    return p;
}

inline void stop(Playing& p)
{
    waveOutReset(p.out);
    waveOutUnprepareHeader(p.out, &p.header, sizeof p.header);
    waveOutClose(p.out);
}

// The loop and the records, before any lines are loaded.
class TapiTest : public ::testing::Test {
protected:
    platform::VirtualLoop m_loop;  // first: everything below runs on it
    HLINEAPP m_app = 0;
    std::uint32_t m_devices = 0;
    static constexpr std::uintptr_t Instance = 0xC0FFEE;

    TapiTest()
    {
        g_loop = &m_loop;
        received().clear();
        tapiSimKeepRecords(1);
    }
    ~TapiTest() override { g_loop = nullptr; }

    // The messages received so far of one kind (and first parameter).
    static std::vector<Received> messages(std::uint32_t message, std::optional<std::uintptr_t> p1 = {})
    {
        std::vector<Received> out;
        for (const auto& r : received())
            if (r.message == message && (!p1 || r.p1 == *p1))
                out.push_back(r);
        return out;
    }
};

// The lines of TestConfig, in use by m_app.
class TapiFixture : public TapiTest {
protected:
    TapiFixture()
    {
        EXPECT_EQ(tapiSimLoadConfig(TestConfig), 0u);
        EXPECT_EQ(lineInitialize(&m_app, nullptr, recordMessage, "test", &m_devices), 0);
    }
    ~TapiFixture() override
    {
        lineShutdown(m_app);  // a test may have shut it down already
    }

    HLINE openLine(std::uint32_t device = 0, std::uint32_t privileges = LINECALLPRIVILEGE_OWNER,
                   std::uint32_t media = LINEMEDIAMODE_AUTOMATEDVOICE, HLINEAPP app = 0)
    {
        HLINE line = 0;
        EXPECT_EQ(lineOpen(app ? app : m_app, device, &line, TAPI_VERSION_1_4, 0, Instance, privileges, media, nullptr),
                  0);
        EXPECT_EQ(lineSetStatusMessages(line, LINEDEVSTATE_ALL, LINEADDRESSSTATE_ALL), 0);
        return line;
    }

    static LINECALLPARAMS voiceParams()
    {
        LINECALLPARAMS p{};
        p.dwTotalSize = sizeof p;
        p.dwBearerMode = LINEBEARERMODE_VOICE;
        p.dwMediaMode = LINEMEDIAMODE_AUTOMATEDVOICE;
        p.dwCallParamFlags = LINECALLPARAMFLAGS_IDLE;
        p.dwAddressMode = LINEADDRESSMODE_ADDRESSID;
        return p;
    }

    // Places a call and runs the loop until its reply; returns the handle.
    HCALL placeCall(HLINE line, const char* number)
    {
        HCALL call = 0;
        const LINECALLPARAMS p = voiceParams();
        const std::int32_t id = lineMakeCall(line, &call, number, 0, &p);
        EXPECT_GT(id, 0);
        EXPECT_TRUE(m_loop.runUntil([&] { return !messages(LINE_REPLY, std::uintptr_t(id)).empty(); }));
        return call;
    }

    static std::vector<std::uintptr_t> callStates(HCALL call)
    {
        std::vector<std::uintptr_t> out;
        for (const auto& r : messages(LINE_CALLSTATE))
            if (r.hDevice == call)
                out.push_back(r.p1);
        return out;
    }
};

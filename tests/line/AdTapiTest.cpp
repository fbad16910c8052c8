/*
 * Tests the telephony line device against a simulated telephony service, on a virtual loop whose
 * clock the tests move forward, so waits of seconds or minutes pass at once. The LineDevice
 * fixture loads a simulated configuration, then records what the device reports in order: log
 * codes, connect and fail events (tagged when they fire inside Dial), the selection dialog and the
 * names it was shown. Most tests dial, drive the loop to a state, then check the recorded
 * sequences and the simulator's call records. Two parameterised suites cover calls that never
 * connect and incoming calls of each media kind. Incoming calls go through a second application,
 * Relay, that owns the line and forwards each call message to the device's line.
 */
#include "line/AdTSel.h"
#include "line/AdTapi.h"
#include "line/TapiErrors.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/store/Registry.h"
#include "platform/tapi/SimControl.h"
#include "rtl/Strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Default simulated configuration: one voice and data line, the simulator's delays, and three
// numbers: 100 answers after one ring, 200 is busy and 300 is never answered. Tests that load
// another configuration and make a second device reload this one before doing so.
const char* OneLine = "line \"Simulated Voice Modem\" media=voice,data\n"
                      "timing reply=20ms dialtone=100ms digit=10ms proceed=500ms ring=2s giveup=60s\n"
                      "number 100 answer rings=1\n"
                      "number 200 busy\n"
                      "number 300 noanswer\n";

// Built with a null parent, so it heads the component tree; port and device are created with it as
// owner.
class Owner : public TComponent {
public:
    Owner() : TComponent(nullptr) {}
};

// A device on the simulated line with every event recorded in order.
class LineDevice : public ::testing::Test {
protected:
    // Virtual loop: advance moves its clock in milliseconds, and runUntil returns whether its
    // predicate came true within the given limit.
    platform::VirtualLoop loop;
    // Handler records: "connect" and "fail" (with " inside Dial" added while dial runs), "dialog"
    // and "retry-wait N".
    std::vector<std::string> events;
    // Every code passed to OnTapiLog, in arrival order.
    std::vector<int> logs;
    // Tells events raised synchronously by Dial from those posted to the loop after it returns.
    int dialing = 0;  // > 0 while Dial runs
    std::vector<std::string> shownChoices;
    // Left empty, the presenter returns false, as if the operator cancelled.
    std::optional<std::string> choice;  // the operator's answer to the selection dialog
    Owner owner;
    // Raw pointers; a test that deletes device early sets it to nullptr so TearDown's delete does
    // nothing.
    TApdComPort* port = nullptr;
    TApdTapiDevice* device = nullptr;

    // The library override is cleared and the library unloaded so every test starts from the
    // default library; keeping records makes tapisim::calls() list each call with its outcome.
    void SetUp() override
    {
        ::unsetenv(tapi::LibraryOverrideVariable);
        tapi::unloadLibrary();
        tapiSimKeepRecords(1);
        tapiSimLoadConfig(OneLine);
        // Copies the offered names, records the dialog, and writes choice into chosen only when
        // one is set.
        SetDeviceSelectionPresenter([this](const std::vector<std::string>& names, std::string& chosen) {
            shownChoices = names;
            events.push_back("dialog");
            if (!choice)
                return false;
            chosen = *choice;
            return true;
        });
    }
    // The device goes before the presenter is removed, so nothing it does while being destroyed
    // finds a presenter missing.
    void TearDown() override
    {
        delete device;
        SetDeviceSelectionPresenter(nullptr);
        ::unsetenv(tapi::LibraryOverrideVariable);
    }

    // Without a fail handler the device reports failure by throwing from Dial; RefusedAtOnce
    // passes false to see that.
    void makeDevice(bool withFailHandler = true)
    {
        port = new TApdComPort(&owner);
        device = new TApdTapiDevice(&owner);
        device->SetComPort(port);
        device->OnTapiLog = [this](TApdCustomTapiDevice*, TTapiLogCode code) { logs.push_back(code); };
        device->OnTapiConnect = [this](TApdCustomTapiDevice*) {
            events.push_back(dialing ? "connect inside Dial" : "connect");
        };
        if (withFailHandler)
            device->OnTapiFail = [this](TApdCustomTapiDevice*) {
                events.push_back(dialing ? "fail inside Dial" : "fail");
            };
        // Only message 32 is kept, with its first parameter, as "retry-wait <p1>".
        device->OnTapiStatus = [this](TApdCustomTapiDevice*, bool, bool, std::int32_t, std::int32_t message,
                                      std::int32_t p1, std::int32_t, std::int32_t) {
            if (message == 32)
                events.push_back("retry-wait " + std::to_string(p1));
        };
    }

    // The counter is restored before rethrowing, so events after a failed Dial are not tagged as
    // inside it, and EXPECT_THROW still sees the exception.
    void dial(const std::string& number)
    {
        ++dialing;
        try {
            device->Dial(number);
        } catch (...) {
            --dialing;
            throw;
        }
        --dialing;
    }

    // Counts events equal to e exactly.
    int count(const std::string& e) const { return static_cast<int>(std::count(events.begin(), events.end(), e)); }
    // Idle means no active line, no open line and a call handle of 0.
    bool idle() const { return !device->LineActive() && !device->LineOpen() && device->Call() == 0; }
};

using Logs = std::vector<int>;

}  // namespace

// Dial returns after two logs; connection comes later from the loop. CancelCall finishes
// synchronously, logging cancel, drop and finish before it returns; a further minute shows no late
// connect or fail.
TEST_F(LineDevice, ConnectedThenCancelled)
{
    makeDevice();
    dial("100");
    EXPECT_EQ(logs, (Logs{tlCallStarted, tlDialing}));
    ASSERT_TRUE(loop.runUntil([&] { return count("connect") == 1; }, 30000));
    EXPECT_EQ(logs, (Logs{tlCallStarted, tlDialing, tlConnected}));
    EXPECT_TRUE(device->Connected());
    EXPECT_TRUE(device->CancelCall());
    EXPECT_EQ(logs, (Logs{tlCallStarted, tlDialing, tlConnected, tlCancelled, tlDropped, tlCallFinished}));
    EXPECT_TRUE(idle());
    loop.advance(60000);
    EXPECT_EQ(count("connect"), 1);
    EXPECT_EQ(count("fail"), 0);
    EXPECT_EQ(tapisim::calls().back().outcome, "hung up by us");
}

// With one attempt a busy callee goes straight to failure: one fail event and tlDialFailed last in
// the log.
TEST_F(LineDevice, BusyOnTheLastAttemptFailsOnce)
{
    makeDevice();
    device->MaxAttempts = 1;
    dial("200");
    loop.advance(120000);
    EXPECT_EQ(logs, (Logs{tlCallStarted, tlDialing, tlBusy, tlDropped, tlCallFinished, tlDialFailed}));
    EXPECT_EQ(events, (std::vector<std::string>{"fail"}));
    EXPECT_TRUE(idle());
}

// RetryWait counts in seconds: 60 gives start gaps of 60000 to 62000 ms of loop time, equal
// between the three calls. Retries log tlDialing again but not tlCallStarted, and the fail event
// comes once, after the third.
TEST_F(LineDevice, AlwaysBusyNumberIsDialledThreeTimesAMinuteApart)
{
    makeDevice();
    device->MaxAttempts = 3;
    device->RetryWait = 60;
    dial("200");
    ASSERT_TRUE(loop.runUntil([&] { return logs.size() >= 4; }, 30000));
    EXPECT_EQ(logs, (Logs{tlCallStarted, tlDialing, tlBusy, tlDropped}));
    loop.advance(3000);
    EXPECT_EQ(count("retry-wait 8"), 3);  // once a second
    loop.advance(300000);
    const auto calls = tapisim::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].startedAt - calls[0].startedAt, calls[2].startedAt - calls[1].startedAt);
    EXPECT_GE(calls[1].startedAt - calls[0].startedAt, 60000u);
    EXPECT_LT(calls[1].startedAt - calls[0].startedAt, 62000u);
    EXPECT_EQ(count("fail"), 1);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), tlCallStarted), 1);  // only the first attempt opens "a call"
    EXPECT_EQ(std::count(logs.begin(), logs.end(), tlDialing), 3);
    EXPECT_EQ(logs.back(), tlDialFailed);
}

// Ten seconds in, the busy first attempt has ended and the device waits to retry; cancelling then
// leaves the simulator with one call after five more minutes.
TEST_F(LineDevice, CancelDuringTheRetryWaitStopsFurtherAttempts)
{
    makeDevice();
    device->MaxAttempts = 3;
    dial("200");
    loop.advance(10000);
    ASSERT_TRUE(device->Retrying());
    device->CancelCall();
    loop.advance(300000);
    EXPECT_EQ(tapisim::calls().size(), 1u);
}

// The fault makes the first lineMakeCall refuse at once; with no fail handler Dial throws the
// call-unavailable exception, whose code and message are checked.
TEST_F(LineDevice, RefusedAtOnce)
{
    makeDevice(false);
    tapiSimInjectFault("lineMakeCall", TAPISIM_REFUSE, LINEERR_CALLUNAVAIL, 1);
    try {
        dial("100");
        FAIL() << "no exception";
    } catch (const ETapiCallUnavail& e) {
        EXPECT_EQ(e.ErrorCode, -13805);
        EXPECT_EQ(e.Message, "Call unavailable");
    }
    // tlDialFailed appears twice: once for the refused request and once after the call is
    // finished.
    EXPECT_EQ(logs, (Logs{tlCallStarted, tlDialing, tlDialFailed, tlDropped, tlCallFinished, tlDialFailed}));
    EXPECT_TRUE(idle());

    // With a handler the failure is posted, once, after Dial has returned.
    delete device;
    // Without this reset TearDown would delete the old device a second time.
    device = nullptr;
    logs.clear();
    makeDevice(true);
    tapiSimInjectFault("lineMakeCall", TAPISIM_REFUSE, LINEERR_CALLUNAVAIL, 1);
    dial("100");
    EXPECT_TRUE(events.empty());
    loop.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"fail"}));
}

// A repeated CONNECTED state for the same call adds no log entry and no connect event.
TEST_F(LineDevice, SecondConnectedStateChangesNothing)
{
    makeDevice();
    dial("100");
    ASSERT_TRUE(loop.runUntil([&] { return device->Connected(); }, 30000));
    loop.runUntilIdle();
    const Logs before = logs;
    tapiSimSendCallState(device->Call(), LINECALLSTATE_CONNECTED, 0);
    loop.advance(1000);
    EXPECT_EQ(logs, before);
    EXPECT_EQ(count("connect"), 1);
    EXPECT_TRUE(device->Connected());
}

TEST_F(LineDevice, OnlyTheAwaitedRequestsReplyCounts)
{
    makeDevice();
    // While Dial waits for its reply, a failure reply to some other request arrives first.
    tapiSimInjectFault("lineMakeCall", TAPISIM_LATE_REPLY, 1000, 1);
    // Fires 100 ms into Dial, while the real reply is held back 1000 ms; the stray reply carries
    // request id 9999 and a failure, and Dial must not take it for its own.
    const platform::TimerId stray = platform::startTimer(
        100,
        [&] {
            ASSERT_EQ(dialing, 1);
            tapiSimSendLineMessage(device->Line(), device->Line(), LINE_REPLY, 9999, LINEERR_OPERATIONFAILED, 0);
        },
        false);
    dial("100");
    platform::stopTimer(stray);
    EXPECT_EQ(logs, (Logs{tlCallStarted, tlDialing}));
    ASSERT_TRUE(loop.runUntil([&] { return count("connect") == 1; }, 30000));
    EXPECT_EQ(count("fail"), 0);
    device->CancelCall();
}

// rings=0 answers at once, and the reply is held back 5 s, so the connection happens while Dial
// still waits; it is reported once, tagged inside Dial, and not again later.
TEST_F(LineDevice, CalleeAnsweringWhileDialWaitsIsReportedOnce)
{
    tapiSimLoadConfig("line \"Simulated Voice Modem\" media=voice,data\n"
                      "timing reply=20ms dialtone=100ms digit=10ms proceed=500ms\n"
                      "number 100 answer rings=0\n");
    makeDevice();
    // The reply comes well after the callee has answered.
    tapiSimInjectFault("lineMakeCall", TAPISIM_LATE_REPLY, 5000, 1);
    dial("100");
    EXPECT_EQ(events, (std::vector<std::string>{"connect inside Dial"}));
    EXPECT_EQ(logs, (Logs{tlCallStarted, tlDialing, tlConnected}));
    EXPECT_TRUE(device->Connected());
    loop.advance(10000);
    EXPECT_EQ(events.size(), 1u);
    device->CancelCall();
    EXPECT_TRUE(idle());
}

// The wait ends after 30000 to 30001 ms of loop time, and Dial neither throws nor tears the line
// down.
TEST_F(LineDevice, ReplyThatNeverComesIsAwaitedThirtySeconds)
{
    makeDevice();
    tapiSimInjectFault("lineMakeCall", TAPISIM_NO_REPLY, 0, 1);
    const auto start = loop.now();
    dial("100");
    const auto waited = loop.now() - start;
    EXPECT_GT(waited, 30000u);
    EXPECT_LE(waited, 30001u);
    EXPECT_TRUE(device->LineActive());  // the caller goes on as after success
    device->CancelCall();
}

// Both ways of losing the line mid-call must give the same result: drop and finish logged, device
// idle. The configuration is reloaded so the next pass meets the line as first loaded.
TEST_F(LineDevice, LineClosedOrOutOfServiceMidCallReleasesIt)
{
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "closed" : "out of service");
        makeDevice();
        dial("100");
        ASSERT_TRUE(loop.runUntil([&] { return device->Connected(); }, 30000));
        logs.clear();
        if (close)
            tapiSimCloseLine(0);
        else
            tapiSimLineDevState(0, LINEDEVSTATE_OUTOFSERVICE, 0, 0);
        loop.advance(1000);
        EXPECT_TRUE(idle());
        EXPECT_EQ(logs, (Logs{tlDropped, tlCallFinished}));
        delete device;
        device = nullptr;
        tapiSimLoadConfig(OneLine);
    }
}

// Four refusals cover two initialisations that meet the fault twice each; one 5 s wait per
// initialisation gives the 10000 ms checked below.
TEST_F(LineDevice, ReinitTwiceGivesUpAfterOneFiveSecondWait)
{
    // Construction initialises, and the device list initialises again: each
    // attempt meets REINIT twice and gives up after one five-second wait.
    tapiSimInjectFault("lineInitialize", TAPISIM_REFUSE, LINEERR_REINIT, 4);
    const auto start = loop.now();
    makeDevice();
    EXPECT_EQ(loop.now() - start, 10000u);
    // A LineApp of 0 means the device holds no service instance after giving up.
    EXPECT_EQ(device->LineApp(), 0u);
    dial("100");  // tried again before the next operation, and now it works
    EXPECT_NE(device->LineApp(), 0u);
    device->CancelCall();
}

// With one usable device Dial selects it and never calls the presenter.
TEST_F(LineDevice, OneUsableDeviceIsChosenWithoutTheDialog)
{
    makeDevice();
    ASSERT_EQ(device->DeviceNames(), (std::vector<std::string>{"Simulated Voice Modem"}));
    dial("100");
    EXPECT_EQ(device->SelectedDevice(), "Simulated Voice Modem");
    EXPECT_EQ(count("dialog"), 0);
    device->CancelCall();
}

// The first Dial finds choice empty, so the presenter returns false and Dial throws ETapiNoSelect
// without opening the line. The second picks "Modem B", which is index 1 in the list, as DeviceId
// shows.
TEST_F(LineDevice, TwoDevicesAskAndCancelRaisesNoSelect)
{
    tapiSimLoadConfig("line \"Modem A\" media=voice\nline \"Modem B\" media=data\n");
    makeDevice();
    EXPECT_EQ(device->DeviceCount(), 2u);
    EXPECT_THROW(dial("100"), ETapiNoSelect);
    EXPECT_EQ(count("dialog"), 1);
    EXPECT_EQ(shownChoices, (std::vector<std::string>{"Modem A", "Modem B"}));
    EXPECT_FALSE(device->LineOpen());

    choice = "Modem B";
    dial("100");
    EXPECT_EQ(device->SelectedDevice(), "Modem B");
    EXPECT_EQ(device->DeviceId(), 1);
    device->CancelCall();
}

// With both choice flags off Dial throws ETapiNoSelect without asking.
TEST_F(LineDevice, NoChoiceAllowedRaisesWithoutTheDialog)
{
    tapiSimLoadConfig("line \"Modem A\" media=voice\nline \"Modem B\" media=data\n");
    makeDevice();
    device->ShowPorts = false;
    device->ShowTapiDevices = false;
    EXPECT_THROW(dial("100"), ETapiNoSelect);
    EXPECT_EQ(count("dialog"), 0);
}

// A selected name absent from the device list leads to the dialog; the fixture's empty choice then
// cancels it.
TEST_F(LineDevice, UnknownSelectedDeviceIsLookedUpThenAskedFor)
{
    makeDevice();
    device->SetSelectedDevice("Gone Modem");
    EXPECT_THROW(dial("100"), ETapiNoSelect);
    EXPECT_EQ(count("dialog"), 1);
}

// Of four lines, only the plain voice line passes the filter; with filtering off all four are
// listed.
TEST_F(LineDevice, FilterLeavesOutLinesThatCannotServeACall)
{
    tapiSimLoadConfig("line \"Voice\" media=voice\n"
                      "line \"Voice no wave\" media=voice wave=no\n"
                      "line \"Fax only\" media=fax\n"
                      "line \"No calls\" media=data features=none\n");
    makeDevice();
    EXPECT_EQ(device->DeviceNames(), (std::vector<std::string>{"Voice"}));
    device->SetFilterUnsupportedDevices(false);
    EXPECT_EQ(device->DeviceCount(), 4u);
}

// The device writes one value under RegistryKeyPath, named "$" plus its process id as 8 hex digits
// (pid 1234 gives "$000004D2"), holding its LineApp. Making the device removes the stale value
// left before it, and deleting the device removes its own.
TEST_F(LineDevice, RegistryRecordLivesAsLongAsTheDevice)
{
    platform::store::RegistryKey key(TApdCustomTapiDevice::RegistryKeyPath);
    key.create();
    key.writeString("$DEADBEEF", "7");  // left by a process long gone
    makeDevice();
    const std::string mine = "$" + IntToHex(static_cast<std::uint32_t>(::getpid()), 8);
    EXPECT_EQ(key.valueNames(), (std::vector<std::string>{mine}));
    std::string value;
    ASSERT_TRUE(key.readString(mine, value));
    EXPECT_EQ(value, std::to_string(device->LineApp()));
    delete device;
    device = nullptr;
    EXPECT_TRUE(key.valueNames().empty());
}

// Before any device is selected the voice wish is just stored. Selecting a data-only line throws
// ETapiVoiceNotSupported and clears the wish; on a voice line it can be set again.
TEST_F(LineDevice, VoiceModeIsCheckedAgainstTheSelectedDevice)
{
    tapiSimLoadConfig("line \"Data Modem\" media=data\nline \"Voice Modem\" media=voice\n");
    makeDevice();
    device->SetEnableVoice(true);  // nothing selected yet: only the wish
    EXPECT_TRUE(device->EnableVoice());
    EXPECT_THROW(device->SetSelectedDevice("Data Modem"), ETapiVoiceNotSupported);
    EXPECT_FALSE(device->EnableVoice());
    device->SetSelectedDevice("Voice Modem");
    device->SetEnableVoice(true);
    EXPECT_TRUE(device->EnableVoice());
}

// Two reasons the service cannot start: the override points the loader at a path that does not
// exist, or every initialisation is refused (100 faults outlast all attempts). Either way the
// device is made with LineApp 0, and Dial throws the matching code and message without showing the
// dialog or opening the line.
TEST_F(LineDevice, WhyTheServiceCouldNotStartIsWhatDialRaises)
{
    struct Case {
        const char* name;
        std::int32_t code;
        const char* message;
    };
    // No library at all, and a library whose initialisation is refused.
    for (const Case& c :
         {Case{"missing library", -13931, "Failed to find/load TAPI.DLL"}, Case{"refused", -13867, "No driver"}}) {
        SCOPED_TRACE(c.name);
        if (c.code == -13931) {
            ::setenv(tapi::LibraryOverrideVariable, "/nonexistent/libtapi32.so", 1);
            tapi::unloadLibrary();
        } else {
            tapiSimInjectFault("lineInitialize", TAPISIM_REFUSE, LINEERR_NODRIVER, 100);
        }
        makeDevice();  // the device is made all the same
        EXPECT_EQ(device->LineApp(), 0u);
        try {
            dial("100");
            ADD_FAILURE() << "no exception";
        } catch (const EAPDException& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
            EXPECT_EQ(e.Message, c.message);
        }
        EXPECT_EQ(count("dialog"), 0);
        EXPECT_FALSE(device->LineOpen());
        delete device;
        device = nullptr;
        ::unsetenv(tapi::LibraryOverrideVariable);
        tapi::unloadLibrary();
        tapiSimLoadConfig(OneLine);
    }
}

// Checked in order: no port gives EPortNotAssigned, a port with TapiMode off gives ETapiNotSet,
// tmAuto is switched to tmOn by Dial, and dialling during a connected call gives ETapiBusy.
TEST_F(LineDevice, DialPreconditions)
{
    makeDevice();
    device->SetComPort(nullptr);
    EXPECT_THROW(dial("100"), EPortNotAssigned);
    device->SetComPort(port);
    port->TapiMode = tmOff;
    EXPECT_THROW(dial("100"), ETapiNotSet);
    port->TapiMode = tmAuto;
    dial("100");
    EXPECT_EQ(port->TapiMode, tmOn);
    ASSERT_TRUE(loop.runUntil([&] { return device->Connected(); }, 30000));
    EXPECT_THROW(dial("300"), ETapiBusy);
    device->CancelCall();
}

// On a device that never opened a line, CancelCall logs tlCancelled alone. After a call has ended,
// another cancel logs finish and dial failure again and posts a second fail event.
TEST_F(LineDevice, CancelOnAnIdleDeviceReportsTheEndAgain)
{
    makeDevice();
    device->CancelCall();  // never opened a line: only log 7
    EXPECT_EQ(logs, (Logs{tlCancelled}));
    dial("100");
    ASSERT_TRUE(loop.runUntil([&] { return device->Connected(); }, 30000));
    device->CancelCall();
    logs.clear();
    events.clear();
    device->CancelCall();
    loop.runUntilIdle();
    EXPECT_EQ(logs, (Logs{tlCancelled, tlCallFinished, tlDialFailed}));
    EXPECT_EQ(events, (std::vector<std::string>{"fail"}));
}

// The simulated callee presses 5 after 1 s and # after 2 s. Each key is logged as tlReceivedDigit
// and handed to OnTapiDTMF; a NUL and a space sent later are logged too (four in all) but not
// handed on.
TEST_F(LineDevice, KeysAreReportedAndLoggedNulAndSpaceDropped)
{
    tapiSimLoadConfig("line \"Simulated Voice Modem\" media=voice\nnumber 100 answer rings=1 keys=5@1s,#@2s\n");
    makeDevice();
    std::string keys;
    device->OnTapiDTMF = [&](TApdCustomTapiDevice*, char c, std::int32_t e) {
        EXPECT_EQ(e, 0);
        keys += c;
    };
    device->SetEnableVoice(true);
    dial("100");
    ASSERT_TRUE(loop.runUntil([&] { return keys.size() == 2; }, 60000));
    EXPECT_EQ(keys, "5#");
    EXPECT_EQ(std::count(logs.begin(), logs.end(), tlReceivedDigit), 2);
    tapiSimSendLineMessage(device->Line(), device->Call(), LINE_MONITORDIGITS, 0, LINEDIGITMODE_DTMF, 0);
    tapiSimSendLineMessage(device->Line(), device->Call(), LINE_MONITORDIGITS, ' ', LINEDIGITMODE_DTMF, 0);
    loop.runUntilIdle();
    EXPECT_EQ(keys, "5#");
    EXPECT_EQ(std::count(logs.begin(), logs.end(), tlReceivedDigit), 4);
    device->CancelCall();
}

// Exceptions raised inside loop callbacks reach the error handler, so the refusal is caught as
// text. With voice on, no DTMF handler and lineMonitorDigits refused, the device raises the
// voice-extension error and never reports the connection.
TEST_F(LineDevice, RefusedDigitMonitoringWithoutAHandlerStopsTheConnect)
{
    std::vector<std::string> errors;
    platform::setErrorHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            errors.push_back(ex.what());
        }
    });
    makeDevice();
    device->SetEnableVoice(true);
    tapiSimInjectFault("lineMonitorDigits", TAPISIM_REFUSE, LINEERR_OPERATIONFAILED, 1);
    dial("100");
    loop.advance(20000);
    // The handler is removed before the checks so a failing EXPECT cannot leave it pointing at
    // this test's locals.
    platform::setErrorHandler(nullptr);
    EXPECT_EQ(errors, (std::vector<std::string>{"TAPI device does not support voice extensions"}));
    EXPECT_EQ(count("connect"), 0);
    device->CancelCall();
}

// The request is accepted but its reply reports failure; Dial returns within a second and the fail
// event is posted for the loop.
TEST_F(LineDevice, RefusedCallReplyLeavesNoCallToWaitFor)
{
    makeDevice();
    tapiSimInjectFault("lineMakeCall", TAPISIM_FAIL_REPLY, LINEERR_CALLUNAVAIL, 1);
    const auto start = loop.now();
    dial("100");
    // Only the reply is awaited, not an idle state of a call that never existed.
    EXPECT_LT(loop.now() - start, 1000u);
    EXPECT_TRUE(idle());
    EXPECT_EQ(logs, (Logs{tlCallStarted, tlDialing, tlDialFailed, tlDropped, tlCallFinished, tlDialFailed}));
    loop.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"fail"}));
}

// The REINIT state reaches the device through its open line during a call and without one when
// idle; either way the device ends idle with a new LineApp and dials again without the dialog.
TEST_F(LineDevice, ServiceThatRestartsIsInitialisedAgain)
{
    // Told during a call (through its open line) and while idle (without an instance).
    for (const bool duringCall : {true, false}) {
        SCOPED_TRACE(duringCall ? "during a call" : "idle");
        makeDevice();
        const HLINEAPP first = device->LineApp();
        if (duringCall) {
            dial("100");
            ASSERT_TRUE(loop.runUntil([&] { return device->Connected(); }, 30000));
        }
        tapiSimLineDevState(0, LINEDEVSTATE_REINIT, 0, 0);
        loop.advance(1000);
        EXPECT_TRUE(idle());
        EXPECT_NE(device->LineApp(), first);
        events.clear();
        dial("100");
        ASSERT_TRUE(loop.runUntil([&] { return count("connect") == 1; }, 30000));
        EXPECT_EQ(count("dialog"), 0);
        device->CancelCall();
        delete device;
        device = nullptr;
        tapiSimLoadConfig(OneLine);
    }
}

// Calls that never connect end the same way whatever stopped them; only a
// busy callee leaves log code 9.
struct NeverConnects {
    const char* rule;
    const char* outcome;
    std::vector<int> logs;
};

// Google Test finds this PrintTo by argument lookup and shows the rule in the name of a failing
// case.
void PrintTo(const NeverConnects& c, std::ostream* os) { *os << c.rule; }

class CallThatNeverConnects : public LineDevice, public ::testing::WithParamInterface<NeverConnects> {};

// One attempt and two minutes of loop time, so each rule runs to its end before the checks.
TEST_P(CallThatNeverConnects, EndsTheCallAndReportsTheFailureOnce)
{
    tapiSimLoadConfig((std::string("line \"Simulated Voice Modem\" media=voice,data\n"
                                   "timing reply=20ms dialtone=100ms digit=10ms proceed=500ms ring=2s giveup=60s\n") +
                       GetParam().rule + "\n")
                          .c_str());
    makeDevice();
    device->MaxAttempts = 1;
    dial("100");
    loop.advance(120000);
    EXPECT_EQ(logs, GetParam().logs);
    EXPECT_EQ(events, (std::vector<std::string>{"fail"}));
    EXPECT_TRUE(idle());
    EXPECT_EQ(tapisim::calls().back().outcome, GetParam().outcome);
}

// A busy callee that signals by disconnecting must log the same as a plain busy one.
INSTANTIATE_TEST_SUITE_P(
    LineDevice, CallThatNeverConnects,
    ::testing::Values(NeverConnects{"number 100 busy",
                                    "busy",
                                    {tlCallStarted, tlDialing, tlBusy, tlDropped, tlCallFinished, tlDialFailed}},
                      NeverConnects{"number 100 busy signal=disconnect",
                                    "busy",
                                    {tlCallStarted, tlDialing, tlBusy, tlDropped, tlCallFinished, tlDialFailed}},
                      NeverConnects{"number 100 unobtainable",
                                    "unobtainable",
                                    {tlCallStarted, tlDialing, tlDropped, tlCallFinished, tlDialFailed}},
                      NeverConnects{"number 100 noanswer",
                                    "no answer",
                                    {tlCallStarted, tlDialing, tlDropped, tlCallFinished, tlDialFailed}}));

namespace {

// A status display that keeps every update it is given.
class StatusRecorder : public TApdAbstractTapiStatus {
public:
    using TApdAbstractTapiStatus::TApdAbstractTapiStatus;
    // Keeps the arguments the tests check: the first and last flags, message and first parameter.
    struct Update {
        bool first, last;
        std::int32_t message, p1;
    };
    std::vector<Update> updates;
    // Records every update in order, without drawing anything.
    void UpdateDisplay(bool First, bool Last, std::int32_t, std::int32_t Message, std::int32_t Param1, std::int32_t,
                       std::int32_t) override
    {
        updates.push_back(Update{First, Last, Message, Param1});
    }
    void CreateDisplay() override {}
    void DestroyDisplay() override {}
};

}  // namespace

// The display is made under the same owner before the device, and the device takes it as its
// status display, as the ASSERT checks. The last update has Last set with message and first
// parameter 0; that all-zero status never reaches OnTapiStatus, so the display sees exactly one
// update more than the handler. The local events hides the fixture's vector.
TEST_F(LineDevice, TheEmptyEndStatusReachesTheDisplayButNotTheEvent)
{
    auto* display = new StatusRecorder(&owner);
    makeDevice();
    ASSERT_EQ(device->StatusDisplay(), display);
    int zeroEvents = 0, events = 0;
    device->OnTapiStatus = [&](TApdCustomTapiDevice*, bool, bool, std::int32_t, std::int32_t m, std::int32_t p1,
                               std::int32_t p2, std::int32_t p3) {
        ++events;
        zeroEvents += m == 0 && p1 == 0 && p2 == 0 && p3 == 0;
    };
    dial("100");
    ASSERT_TRUE(loop.runUntil([&] { return device->Connected(); }, 30000));
    device->CancelCall();
    ASSERT_FALSE(display->updates.empty());
    const auto& end = display->updates.back();
    EXPECT_TRUE(end.last);
    EXPECT_EQ(end.message, 0);
    EXPECT_EQ(end.p1, 0);
    EXPECT_EQ(zeroEvents, 0);
    EXPECT_EQ(events + 1, static_cast<int>(display->updates.size()));
}

// The idle call state is reported before CancelCall returns. In the second half the drop is
// answered with a failure, so the idle state never comes; CancelCall gives up after 30 to 31 s of
// loop time and releases the line anyway.
TEST_F(LineDevice, CancelReturnsOnceTheCallIsIdleOrItsTimeIsUp)
{
    makeDevice();
    std::vector<std::string> seen;
    device->OnTapiStatus = [&](TApdCustomTapiDevice*, bool, bool, std::int32_t, std::int32_t m, std::int32_t p1,
                               std::int32_t, std::int32_t) {
        if (m == LINE_CALLSTATE && p1 == LINECALLSTATE_IDLE)
            seen.push_back("idle");
    };
    dial("100");
    ASSERT_TRUE(loop.runUntil([&] { return device->Connected(); }, 30000));
    device->CancelCall();
    seen.push_back("returned");
    EXPECT_EQ(seen, (std::vector<std::string>{"idle", "returned"}));

    // A drop the service answers but never carries out: the idle state is
    // awaited for 30 s, then the line is released all the same.
    dial("100");
    ASSERT_TRUE(loop.runUntil([&] { return device->Connected(); }, 30000));
    tapiSimInjectFault("lineDrop", TAPISIM_FAIL_REPLY, LINEERR_OPERATIONFAILED, 1);
    const auto start = loop.now();
    device->CancelCall();
    EXPECT_GT(loop.now() - start, 30000u);
    EXPECT_LT(loop.now() - start, 31000u);
    EXPECT_TRUE(idle());
    EXPECT_EQ(tapisim::calls().back().outcome, "hung up by us");
}

// tapiSimAddLine returns the new line's index, 1; once the loop has run the device lists it after
// the first.
TEST_F(LineDevice, NewLineDeviceJoinsTheList)
{
    makeDevice();
    ASSERT_EQ(device->DeviceNames(), (std::vector<std::string>{"Simulated Voice Modem"}));
    ASSERT_EQ(tapiSimAddLine("\"Second Modem\" media=voice,data"), 1);
    loop.runUntilIdle();
    EXPECT_EQ(device->DeviceNames(), (std::vector<std::string>{"Simulated Voice Modem", "Second Modem"}));
    EXPECT_EQ(device->DeviceCount(), 2u);
}

// Voice is not enabled, so the call is a data call: the port is opened before the connect event
// and closed after cancel. The key at 1 s raises no key event within the 5 s advanced.
TEST_F(LineDevice, DataCallHandsItsPortOverAndTakesItBack)
{
    tapiSimLoadConfig("line \"Simulated Voice Modem\" media=voice,data\nnumber 100 answer rings=1 keys=5@1s\n");
    makeDevice();
    device->OnTapiPortOpen = [&](TApdCustomTapiDevice*) { events.push_back("port open"); };
    device->OnTapiPortClose = [&](TApdCustomTapiDevice*) { events.push_back("port close"); };
    device->OnTapiDTMF = [&](TApdCustomTapiDevice*, char, std::int32_t) { events.push_back("key"); };
    dial("100");
    ASSERT_TRUE(loop.runUntil([&] { return count("connect") == 1; }, 30000));
    EXPECT_EQ(events, (std::vector<std::string>{"port open", "connect"}));
    EXPECT_TRUE(port->Open());
    EXPECT_EQ(port->TapiDeviceName, "Simulated Voice Modem");
    EXPECT_EQ(port->TapiCid(), -1);  // a simulated line has no serial handle to give
    loop.advance(5000);  // a data call has no key watch
    device->CancelCall();
    loop.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"port open", "connect", "port close"}));
    EXPECT_FALSE(port->Open());
}

namespace {

// Incoming calls: a second application owns the line first, so the service
// offers every call to it, and it hands the device each message about the
// call, as the service would to the device's own line. So any kind of call
// can be put before the device.
extern "C" void relayMessage(std::uint32_t hDevice, std::uint32_t message, std::uintptr_t, std::uintptr_t p1,
                             std::uintptr_t p2, std::uintptr_t p3);

struct Relay {
    static inline HLINE deviceLine = 0;
    HLINEAPP app = 0;
    HLINE line = 0;

    Relay()
    {
        std::uint32_t devices = 0;
        EXPECT_EQ(lineInitialize(&app, nullptr, relayMessage, "relay", &devices), 0);
        EXPECT_EQ(lineOpen(app, 0, &line, TAPI_VERSION_1_4, 0, 0, LINECALLPRIVILEGE_OWNER,
                           LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM |
                               LINEMEDIAMODE_G3FAX,
                           nullptr),
                  0);
    }
    ~Relay()
    {
        // Cleared before shutdown so messages raised while the relay closes reach no device.
        deviceLine = 0;
        lineShutdown(app);
    }
};

// Forwards each message except LINE_LINEDEVSTATE to the device's line, keeping the handle it came
// with and its three parameters.
extern "C" void relayMessage(std::uint32_t hDevice, std::uint32_t message, std::uintptr_t, std::uintptr_t p1,
                             std::uintptr_t p2, std::uintptr_t p3)
{
    // The device hears its line's own device states itself.
    if (Relay::deviceLine && message != LINE_LINEDEVSTATE)
        tapiSimSendLineMessage(Relay::deviceLine, hDevice, message, p1, p2, p3);
}

// A device whose line waits for incoming calls.
class AnsweringDevice : public TApdTapiDevice {
public:
    using TApdTapiDevice::TApdTapiDevice;
    void OpenForIncomingCalls() { OpenLine(true); }
};

// Offers every media kind the media tests need, plus the timings for rings, giving up and caller
// identity.
const char* IncomingLine = "line \"Simulated Voice Modem\" media=voice,interactivevoice,data,fax\n"
                           "timing reply=20ms ring=2s giveup=60s callerid=1s\n";

// The relay is emplaced before the device opens its line, so it owns the line first; the device is
// stored in device too, so LineDevice::TearDown deletes it. Relaying starts only once deviceLine
// is set after the line is open.
class IncomingCall : public LineDevice {
protected:
    AnsweringDevice* answering = nullptr;
    std::optional<Relay> relay;
    std::vector<std::pair<std::string, std::string>> callerIds;

    void open(const std::string& rules, bool voice)
    {
        tapiSimLoadConfig((std::string(IncomingLine) + rules).c_str());
        relay.emplace();
        answering = new AnsweringDevice(&owner);
        device = answering;
        device->OnTapiLog = [this](TApdCustomTapiDevice*, TTapiLogCode code) { logs.push_back(code); };
        device->OnTapiCallerID = [this](TApdCustomTapiDevice*, const std::string& id, const std::string& name) {
            callerIds.emplace_back(id, name);
        };
        // 255 keeps offered calls from being answered, so the tests see the offer and acceptance
        // alone.
        device->AnswerOnRing = 255;  // accepted, never answered here
        device->SetEnableVoice(voice);
        answering->OpenForIncomingCalls();
        Relay::deviceLine = device->Line();
    }
    // The relay goes first, clearing deviceLine, so no message is forwarded to a device being
    // deleted.
    void TearDown() override
    {
        relay.reset();
        LineDevice::TearDown();
    }
};

// Whether the device is in voice mode, the media offered, and whether the call should be accepted.
struct OfferedMedia {
    bool voiceMode;
    std::uint32_t media;
    bool accepted;
};

class IncomingMedia : public IncomingCall, public ::testing::WithParamInterface<OfferedMedia> {};

void PrintTo(const OfferedMedia& m, std::ostream* os)
{
    *os << (m.voiceMode ? "voice" : "data") << " mode, media 0x" << std::hex << m.media;
}

}  // namespace

// An accepted call gets a nonzero call handle and logs tlAccepting after tlCallStarted; a refused
// one leaves handle 0 and only tlCallStarted.
TEST_P(IncomingMedia, OnlyCallsOfAcceptedKindsAreTaken)
{
    open("number 5550100 answer\n", GetParam().voiceMode);
    ASSERT_GE(tapiSimOfferCall(0, "5550100", GetParam().media), 0);
    loop.advance(3000);
    if (GetParam().accepted) {
        EXPECT_NE(device->Call(), 0u);
        EXPECT_EQ(logs, (Logs{tlCallStarted, tlAccepting}));
    } else {
        EXPECT_EQ(device->Call(), 0u);
        EXPECT_EQ(logs, (Logs{tlCallStarted}));
    }
}

// In voice mode automated voice, fax, data and unknown media (0) are accepted and interactive
// voice is not; in data mode only data is.
INSTANTIATE_TEST_SUITE_P(LineDevice, IncomingMedia,
                         ::testing::Values(OfferedMedia{true, LINEMEDIAMODE_AUTOMATEDVOICE, true},
                                           OfferedMedia{true, LINEMEDIAMODE_G3FAX, true},
                                           OfferedMedia{true, LINEMEDIAMODE_DATAMODEM, true},
                                           OfferedMedia{true, 0, true},  // unknown
                                           OfferedMedia{true, LINEMEDIAMODE_INTERACTIVEVOICE, false},
                                           OfferedMedia{false, LINEMEDIAMODE_DATAMODEM, true},
                                           OfferedMedia{false, LINEMEDIAMODE_AUTOMATEDVOICE, false},
                                           OfferedMedia{false, LINEMEDIAMODE_INTERACTIVEVOICE, false}));

// The shown flags decide the reported number and name. For "number,blocked" the number is given
// but the name reads "Caller ID Blocked"; "name" alone gives an empty number and the name trimmed
// of its spaces. Each pass deletes the device and resets the relay so open starts afresh.
TEST_F(IncomingCall, CallerIdentityFollowsTheFlagsInOrder)
{
    struct Case {
        const char* shown;
        const char* id;
        const char* name;
    };
    const Case cases[] = {
        {"number", "5550100", "Zhang San"},
        {"name", "", "Zhang San"},
        {"number,blocked", "5550100", "Caller ID Blocked"},
        {"blocked,outofarea,name", "Caller ID Blocked", "Caller ID Blocked"},
        {"outofarea,unknown", "Out of Area Call", "Out of Area Call"},
        {"unknown,unavailable", "Unknown", "Unknown"},
        {"unavailable", "Unavailable", "Unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        open(std::string("number 5550100 answer name=\"  Zhang San \" callerid=") + c.shown + "\n", true);
        callerIds.clear();
        ASSERT_GE(tapiSimOfferCall(0, "5550100", LINEMEDIAMODE_AUTOMATEDVOICE), 0);
        loop.advance(3000);
        EXPECT_EQ(callerIds, (std::vector<std::pair<std::string, std::string>>{{c.id, c.name}}));
        delete device;
        device = nullptr;
        relay.reset();
    }
}

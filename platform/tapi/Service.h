// The telephony service behind the exported line functions: usage handles,
// open lines, calls and requests, the delivery of line messages through the
// message loop, and the control that tests use. Each line device has its own
// back end (LineBackend.h). What tests read back is kept only while they ask
// for it (keepRecords). One per process; everything runs on the loop's thread.
#pragma once

#include "platform/loop/Loop.h"
#include "platform/loop/Timers.h"
#include "platform/tapi/LineBackend.h"
#include "platform/tapi/SimControl.h"
#include "platform/tapi/Tapi.h"
#include "platform/tapi/TelephonyConfig.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::telephony {

class Service final {
public:
    static Service& instance();

    std::int32_t initialize(HLINEAPP* app, LINECALLBACK callback, const char* appName, std::uint32_t* numDevs);
    std::int32_t shutdown(HLINEAPP app);
    std::int32_t negotiateApiVersion(HLINEAPP app, std::uint32_t device, std::uint32_t low, std::uint32_t high,
                                     std::uint32_t* version, LINEEXTENSIONID* extension);
    std::int32_t getDevCaps(HLINEAPP app, std::uint32_t device, std::uint32_t version, std::uint32_t extVersion,
                            LINEDEVCAPS* caps);
    std::int32_t open(HLINEAPP app, std::uint32_t device, HLINE* line, std::uint32_t version, std::uint32_t extVersion,
                      std::uintptr_t instance, std::uint32_t privileges, std::uint32_t mediaModes,
                      const LINECALLPARAMS* params);
    std::int32_t close(HLINE line);
    std::int32_t setStatusMessages(HLINE line, std::uint32_t lineStates, std::uint32_t addressStates);
    std::int32_t makeCall(HLINE line, HCALL* call, const char* address, const LINECALLPARAMS* params);
    std::int32_t drop(HCALL call);
    std::int32_t accept(HCALL call);
    std::int32_t answer(HCALL call);
    std::int32_t deallocateCall(HCALL call);
    std::int32_t getCallInfo(HCALL call, LINECALLINFO* info);
    std::int32_t getCallStatus(HCALL call, LINECALLSTATUS* status);
    std::int32_t getId(HLINE line, std::uint32_t address, HCALL call, std::uint32_t select, VARSTRING* id,
                       const char* deviceClass);
    std::int32_t monitorDigits(HCALL call, std::uint32_t modes);

    // Control.
    void reset();
    std::uint32_t loadConfig(const TelephonyConfig& config);
    const std::vector<std::string>& problems() const { return m_problems; }
    bool addRule(const char* text);
    std::int32_t addLine(const char* text);
    void injectFault(const char* function, std::uint32_t kind, std::int32_t result, std::uint32_t count);
    void setMinimumRecordSize(const char* function, std::uint32_t bytes);
    std::int32_t offerCall(std::uint32_t device, const char* from, std::uint32_t mediaMode);
    std::int32_t lineDevState(std::uint32_t device, std::uint32_t state, std::uint32_t p2, std::uint32_t p3);
    std::int32_t closeDevice(std::uint32_t device);
    std::int32_t sendCallState(HCALL call, std::uint32_t state, std::uint32_t mode);
    std::int32_t sendLineMessage(HLINE line, std::uint32_t hDevice, std::uint32_t message, std::uintptr_t p1,
                                 std::uintptr_t p2, std::uintptr_t p3);
    // Records of messages, record queries and calls: kept from keepRecords(true)
    // until keepRecords(false); a reset empties them.
    void keepRecords(bool keep);
    const std::vector<TapiSimMessage>& messages() const;
    const std::vector<TapiSimRecordQuery>& recordQueries() const;
    const std::deque<CallRecord>& callRecords() const;
    CallRecord* callRecord(std::size_t index);
    std::int32_t callOnWaveDevice(std::uint32_t waveDeviceId);
    // Calls the service and its simulated lines hold (tests: nothing piles up).
    std::size_t liveCalls() const;

private:
    std::uint32_t addDevice(LineConfig config);
    // Why an owner's request on a call in one of `states` is refused; 0 when it is not.
    std::int32_t ownedCallRefusal(const char* function, HCALL call, std::uint32_t states);
    Service();

    class DeviceEvents;
    struct Device {
        LineConfig config;
        std::unique_ptr<DeviceEvents> events;
        std::unique_ptr<LineBackend> backend;
        std::uint32_t openLines = 0;
        bool inService = true;
        std::uint32_t waveOutId = 0;  // a call device of the wave device table
        bool waveOutRegistered = false;
        std::uint32_t waveInId = 0;  // the capture id lineGetID reports; nothing records from it
    };
    struct App {
        LINECALLBACK callback = nullptr;
        TargetId target = 0;
        std::string name;
    };
    struct Line {
        HLINEAPP app = 0;
        std::uint32_t device = 0;
        std::uintptr_t instance = 0;
        std::uint32_t privileges = 0;
        std::uint32_t mediaModes = 0;
        std::uint32_t lineStates = 0;
        std::uint32_t addressStates = 0;
    };
    struct Call {
        HLINE line = 0;
        NetCallId net = 0;  // 0 until the network knows the call
        bool placing = false;  // lineMakeCall accepted, network not reached yet
        std::uint32_t state = LINECALLSTATE_IDLE;
        std::uint32_t mode = 0;
        std::uint32_t privilege = LINECALLPRIVILEGE_OWNER;
        std::uint32_t mediaMode = 0;
        std::uint32_t origin = LINECALLORIGIN_OUTBOUND;
        bool monitorDigits = false;
        std::uint32_t device = 0;
        std::string called;  // the digits dialled (outgoing calls)
        bool callerKnown = false;  // the caller's identity has arrived
        CallerIdentity caller;
    };
    struct Journal {
        std::deque<CallRecord> calls;
        std::unordered_map<std::uint64_t, std::size_t> index;  // (device, net) -> call
        std::vector<TapiSimMessage> messages;
        std::vector<TapiSimRecordQuery> queries;
    };
    // A message waiting in the loop; dropped when what it is about has gone.
    struct Pending {
        HLINEAPP app;
        HLINE line;  // 0: delivered as long as the application lives
        HCALL call;  // 0: no call to outlive
        std::uint32_t hDevice, message;
        std::uintptr_t instance, p1, p2, p3;
    };
    struct Fault {
        std::string function;
        std::uint32_t kind;
        std::int32_t result;
        std::uint32_t remaining;
    };

    // What a line's back end reports (through its DeviceEvents).
    void callProgress(std::uint32_t device, NetCallId net, std::uint32_t state, std::uint32_t mode);
    void incomingCall(std::uint32_t device, NetCallId net, std::uint32_t mediaMode);
    void lineRinging(std::uint32_t device, std::uint32_t count);
    void callerIdentified(std::uint32_t device, NetCallId net, const CallerIdentity& caller);
    void keyPressed(std::uint32_t device, NetCallId net, char key);
    void lineState(std::uint32_t device, std::uint32_t devState, const std::string& reason);
    CallRecord* record(std::uint32_t device, NetCallId net);

    void clear();
    std::uint32_t applyConfig(const TelephonyConfig& config);
    std::optional<Fault> takeFault(const char* function, std::uint32_t kinds);
    std::optional<std::int32_t> refusal(const char* function);
    std::uint32_t nextHandle() { return m_nextHandle++; }
    std::int32_t nextRequest();
    void after(std::uint32_t ms, std::function<void()> action);
    // Answers an asynchronous request on a line: a request id now, LINE_REPLY
    // later, then `done` (success) or `failed` (an injected failure).
    std::int32_t request(const char* function, HLINE line, std::function<void()> done,
                         std::function<void()> failed = {});
    void post(const Pending& p);
    void deliver(std::uint64_t serial);
    void postToLine(HLINE line, HCALL call, std::uint32_t hDevice, std::uint32_t message, std::uintptr_t p1,
                    std::uintptr_t p2, std::uintptr_t p3);
    void setCallState(HCALL call, std::uint32_t state, std::uint32_t mode, std::uint32_t privilege = 0);
    void closeLine(HLINE line, const char* reason);
    void cutCalls(std::uint32_t device, const char* reason);
    HCALL callOf(std::uint32_t device, NetCallId net) const;
    void linkNet(HCALL call, Call& c, NetCallId net);
    void eraseCall(HCALL call);
    std::uint32_t deviceMedia(const Device& d) const;
    Call* findCall(HCALL call);
    Line* findLine(HLINE line);
    bool deviceHasActiveCall(std::uint32_t device) const;

    // A variable part of a record: the record's size and offset fields for it, and its bytes.
    template <class R>
    struct RecordPart {
        std::uint32_t R::*size;
        std::uint32_t R::*offset;
        std::string bytes;
    };
    // Answers a query for a record of variable size (Tapi.h says how much of
    // it the caller gets): `fillFixed` writes the fixed part, `parts` follow it.
    template <class R, class Fill>
    std::int32_t answerRecord(const char* function, R* record, const std::vector<RecordPart<R>>& parts, Fill fillFixed);

    std::vector<Device> m_devices;
    std::map<HLINEAPP, App> m_apps;
    std::map<HLINE, Line> m_lines;
    std::map<HCALL, Call> m_calls;
    std::map<std::uint64_t, Pending> m_pending;
    std::map<std::string, std::uint32_t> m_minimumRecord;
    std::vector<Fault> m_faults;
    std::vector<std::string> m_problems;
    std::unordered_map<std::uint64_t, HCALL> m_netCalls;  // (device, net) -> call
    std::unique_ptr<Journal> m_journal;
    bool m_keepRecords = false;
    TimerSet m_timers;
    std::shared_ptr<std::vector<NumberRule>> m_rules;
    NetworkTiming m_timing;
    std::uint32_t m_nextHandle = 0x100;
    std::int32_t m_nextRequest = 1;
    std::uint64_t m_nextSerial = 1;
};

}  // namespace platform::telephony

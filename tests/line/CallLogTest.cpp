// The call history file and the status display on real call sequences of
// the simulated exchange.
#include "line/AdTapi.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/SimControl.h"
#include "rtl/DateTime.h"
#include "rtl/Exception.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

class Owner : public TComponent {
public:
    Owner() : TComponent(nullptr) {}
};

// A display that keeps every report, and its window's life.
class RecordingDisplay : public TApdAbstractTapiStatus {
public:
    explicit RecordingDisplay(TComponent* owner, Strings& out) : TApdAbstractTapiStatus(owner), m_out(out)
    {
        AfterConstruction();
    }
    ~RecordingDisplay() override { BeforeDestruction(); }

    void UpdateDisplay(bool First, bool Last, std::int32_t, std::int32_t Message, std::int32_t Param1, std::int32_t,
                       std::int32_t) override
    {
        m_out.push_back("display " + std::to_string(Message) + " " + std::to_string(Param1) + (First ? " first" : "") +
                        (Last ? " last" : ""));
    }
    void CreateDisplay() override
    {
        m_out.push_back("create, caption " + Caption());
        m_window.Position = poScreenCenter;
        m_window.Visible = true;
        m_window.Caption = "Progress of " + Caption();
        SetDisplay(&m_window);
    }
    void DestroyDisplay() override
    {
        m_out.push_back("destroy");
        SetDisplay(nullptr);
    }
    TTapiStatusWindow m_window;

private:
    Strings& m_out;
};

const char* ExchangeConfig = "line \"Simulated Voice Modem\" media=voice,data\n"
                             "timing reply=20ms dialtone=100ms digit=10ms proceed=500ms ring=2s giveup=60s\n"
                             "number 100 answer rings=1\n"
                             "number 200 busy\n";

// Every line of these tests is stamped 12/12/25 20:00:00 (UTC, C locale).
constexpr std::time_t Stamp = 1765569600;

class CallLog : public ::testing::Test {
protected:
    platform::VirtualLoop loop;
    std::string data;  // the data folder of this test
    Strings reports;  // display reports and OnTapiStatus, interleaved
    Owner owner;
    TApdTapiLog* log = nullptr;
    TApdTapiDevice* device = nullptr;

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        data = std::string(std::getenv("KAVENO_TEST_DIR")) + "/" + info->test_suite_name() + "." + info->name();
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        std::setlocale(LC_TIME, "C");
        SetNowSource([] { return Stamp; });
        ::unsetenv(tapi::LibraryOverrideVariable);
        tapi::unloadLibrary();
        tapiSimLoadConfig(ExchangeConfig);
    }
    void TearDown() override
    {
        delete device;
        SetNowSource(nullptr);
    }

    // The log (and the display) are there first: the device links them at construction.
    void makeDevice()
    {
        log = new TApdTapiLog(&owner);
        device = new TApdTapiDevice(&owner);
        device->SetComPort(new TApdComPort(&owner));
        device->MaxAttempts = 1;
        device->OnTapiStatus = [this](TApdCustomTapiDevice*, bool, bool, std::int32_t, std::int32_t m, std::int32_t p1,
                                      std::int32_t, std::int32_t) {
            reports.push_back("event " + std::to_string(m) + " " + std::to_string(p1));
        };
    }

    std::string history() const { return slurp(data + "/kaveno/ZADITAPI.HIS"); }
    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool idle() const { return !device->LineActive() && !device->LineOpen() && device->Call() == 0; }
};

}  // namespace

TEST_F(CallLog, ConnectedThenCancelled)
{
    makeDevice();
    auto* display = new RecordingDisplay(&owner, reports);  // linked when inserted
    EXPECT_EQ(device->StatusDisplay(), display);
    EXPECT_EQ(log->TapiDevice(), device);
    reports.clear();

    device->Dial("100");
    ASSERT_TRUE(loop.runUntil([&] { return device->Connected(); }, 30000));
    device->CancelCall();
    EXPECT_EQ(history(),
              "12/12/25 20:00:00 : call started\r\n"
              "12/12/25 20:00:00 :   dialing 100\r\n"
              "12/12/25 20:00:00 :   connected\r\n"
              "12/12/25 20:00:00 :   cancelled\r\n"
              "12/12/25 20:00:00 :   dropped\r\n"
              "12/12/25 20:00:00 : call finished\r\n"
              "\r\n");

    // Every report reaches the display, the event sees those that are not all zero.
    Strings displayed, evented;
    for (const std::string& r : reports) {
        if (r.starts_with("event "))
            evented.push_back(r.substr(6));
        else if (r != "display 0 0 last")
            displayed.push_back(r.substr(8, r.find(' ', r.find(' ', 8) + 1) - 8));
    }
    EXPECT_EQ(displayed, evented);
    EXPECT_EQ(reports.back(), "display 0 0 last");  // the final report: all zero, only the display gets it
    EXPECT_NE(std::find(reports.begin(), reports.end(), "display 2 256 last"), reports.end());  // connected
}

TEST_F(CallLog, BusyNumberAndAppending)
{
    makeDevice();
    device->Dial("200");
    loop.advance(120000);
    ASSERT_TRUE(idle());
    const std::string busy = "12/12/25 20:00:00 : call started\r\n"
                             "12/12/25 20:00:00 :   dialing 200\r\n"
                             "12/12/25 20:00:00 :   busy\r\n"
                             "12/12/25 20:00:00 :   dropped\r\n"
                             "12/12/25 20:00:00 : call finished\r\n"
                             "\r\n"
                             "12/12/25 20:00:00 :   dial failed\r\n";
    EXPECT_EQ(history(), busy);
    device->Dial("200");  // a second call appends
    loop.advance(120000);
    EXPECT_EQ(history(), busy + busy);
}

TEST_F(CallLog, FileNames)
{
    makeDevice();
    // Empty: nothing is written and no folder or file is made.
    log->TapiHistoryName = "";
    device->Dial("200");
    loop.advance(120000);
    EXPECT_FALSE(fs::exists(data));

    // A path is used as it stands; codes outside the table write nothing
    // but still create the file; code 3 without a device has no number.
    fs::create_directories(data);
    log->TapiHistoryName = data + "/calls.his";
    log->UpdateLog(static_cast<TTapiLogCode>(0));
    EXPECT_TRUE(fs::exists(data + "/calls.his"));
    EXPECT_EQ(slurp(data + "/calls.his"), "");
    TApdTapiLog lone(nullptr);
    lone.TapiHistoryName = log->TapiHistoryName;
    lone.UpdateLog(tlDialing);
    EXPECT_EQ(slurp(data + "/calls.his"), "12/12/25 20:00:00 :   dialing \r\n");
    EXPECT_FALSE(fs::exists(data + "/kaveno"));
}

TEST_F(CallLog, UnwritableHistoryRaisesOutOfTheOperationAndTheLineIsStillReleased)
{
    makeDevice();
    fs::create_directories(data + "/kaveno/ZADITAPI.HIS");  // a folder where the file should be
    try {
        device->Dial("100");
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, 5);
        EXPECT_EQ(e.Message, "File access denied");
    }
    // Releasing still releases, though its own reports fail the same way.
    EXPECT_THROW(device->CancelCall(), EInOutError);
    EXPECT_TRUE(idle());

    // Once the history can be written again, calls go on as usual.
    fs::remove(data + "/kaveno/ZADITAPI.HIS");
    device->Dial("100");
    ASSERT_TRUE(loop.runUntil([&] { return device->Connected(); }, 30000));
    device->CancelCall();
    EXPECT_TRUE(idle());
}

TEST_F(CallLog, HistoryFailingDuringACallStillEndsItAndReportsTheFailure)
{
    makeDevice();
    std::vector<std::string> errors;
    platform::setErrorHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const EInOutError& io) {
            errors.push_back(io.Message);
        } catch (...) {
            errors.push_back("other");
        }
    });
    int fails = 0;
    device->OnTapiFail = [&](TApdCustomTapiDevice*) { ++fails; };
    device->Dial("200");
    // The disk goes away between dialling and the busy signal.
    fs::remove(data + "/kaveno/ZADITAPI.HIS");
    fs::create_directories(data + "/kaveno/ZADITAPI.HIS");
    loop.advance(120000);
    platform::setErrorHandler(nullptr);

    EXPECT_TRUE(idle());
    EXPECT_EQ(fails, 1);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors, Strings(errors.size(), "File access denied"));
}

TEST_F(CallLog, DestroyingTheDeviceAfterAFinishedCallReportsNothingMore)
{
    makeDevice();
    device->Dial("100");
    ASSERT_TRUE(loop.runUntil([&] { return device->Connected(); }, 30000));
    device->CancelCall();
    const std::string before = history();
    reports.clear();
    delete device;
    device = nullptr;
    EXPECT_EQ(history(), before);
    EXPECT_TRUE(reports.empty());
}

TEST_F(CallLog, Links)
{
    // Two logs: the device takes the first one that has no device.
    auto* taken = new TApdTapiLog(&owner);
    auto* first = new TApdTapiLog(&owner);
    auto* other = new TApdTapiDevice(&owner);
    EXPECT_EQ(other->TapiLog(), taken);
    device = new TApdTapiDevice(&owner);
    EXPECT_EQ(device->TapiLog(), first);
    EXPECT_EQ(first->TapiDevice(), device);
    EXPECT_EQ(taken->TapiHistoryName, "ZADITAPI.HIS");

    // Destroying either end clears the other's reference.
    delete first;
    EXPECT_EQ(device->TapiLog(), nullptr);
    delete other;
    EXPECT_EQ(taken->TapiDevice(), nullptr);

    // The display: caption, window, then the window's settings; the
    // settings are mirrored back onto the window.
    {
        Strings life;
        RecordingDisplay display(&owner, life);
        EXPECT_EQ(display.TapiDevice(), device);
        EXPECT_EQ(display.Caption(), "Progress of Call Progress");
        EXPECT_EQ(display.Position(), poScreenCenter);
        EXPECT_TRUE(display.Visible());
        display.SetCaption("Line 1");
        display.SetVisible(false);
        EXPECT_EQ(display.m_window.Caption, "Line 1");
        EXPECT_FALSE(display.m_window.Visible);
        display.SetTapiDevice(nullptr);
        EXPECT_EQ(device->StatusDisplay(), nullptr);
        display.SetTapiDevice(device);
        EXPECT_EQ(life, (Strings{"create, caption Call Progress"}));
    }
    EXPECT_EQ(device->StatusDisplay(), nullptr);
}

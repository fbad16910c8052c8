// The media player control over the real media control interface, on the
// virtual loop with a null sound card.
#include "tools/MPlayer.h"

#include "platform/loop/VirtualLoop.h"
#include "platform/wave/NullSoundCard.h"
#include "platform/wave/Wave.h"
#include "platform/wave/WaveDevices.h"
#include "tests/support/SavedWav.h"
#include "tests/support/RiffBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace platform;
using namespace wavetest;

namespace {

// Builds a mono 8000 Hz, 16-bit WAVE file holding the given sample bytes and writes it to a
// temporary file. At 16000 bytes a second, 16000 bytes last 1000 ms and 4000 bytes last 250 ms.
std::string wav(const Bytes& data, const std::string& name)
{
    return writeTemp(riff("WAVE", {chunk("fmt ", fmtBlock(1, 1, 8000, 16)), chunk("data", data)}), name);
}

// Fills bytes with i * 5 + 1, cut to 8 bits, so bytes taken from the wrong place show up. For
// example, byte 0 is 1 and byte 51 wraps from 256 to 0.
Bytes pattern(std::size_t bytes)
{
    Bytes b(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        b[i] = static_cast<std::uint8_t>(i * 5 + 1);
    return b;
}

// The null sound card is both the default output and the default input while the fixture lives.
// The player is declared after both, so it is built after them and destroyed before them.
class MediaPlayer : public ::testing::Test {
protected:
    VirtualLoop loop;
    std::shared_ptr<NullSoundCard> card = std::make_shared<NullSoundCard>();
    ScopedDefaultOutput speaker{card};
    ScopedDefaultInput microphone{card};
    std::unique_ptr<TMediaPlayer> player = std::make_unique<TMediaPlayer>();
    int notices = 0;

    void SetUp() override
    {
        // Counts every notification the player raises, so tests can see when a play or record
        // command ended.
        player->OnNotify = [this](void*) { ++notices; };
    }
    void TearDown() override
    {
        // The player is destroyed before the checks, so any device or wave output it left open
        // shows up as a nonzero count.
        player.reset();
        EXPECT_EQ(openMciDeviceCount(), 0u);
        EXPECT_EQ(openWaveOutCount(), 0u);
    }
    void openFile(const std::string& path)
    {
        player->FileName = path;
        player->Open();
    }
};

}  // namespace

TEST_F(MediaPlayer, Defaults)
{
    EXPECT_EQ(player->DeviceType, dtAutoSelect);
    EXPECT_EQ(player->FileName, "");
    EXPECT_FALSE(player->Shareable);
    EXPECT_TRUE(player->AutoEnable);
    EXPECT_FALSE(player->AutoOpen);
    EXPECT_TRUE(player->AutoRewind);
    EXPECT_EQ(player->VisibleButtons, AllButtons());
    EXPECT_EQ(player->size(), QSize(240, 30));
    EXPECT_FALSE(player->IsOpen());
    EXPECT_EQ(player->DeviceId(), 0u);
    EXPECT_EQ(std::string(MPDeviceTypeTexts[dtWaveAudio]), "WaveAudio");
    EXPECT_EQ(std::string(MPDeviceTypeTexts[dtAutoSelect]), "");
}

// FileName is set but Open is never called. Each command that needs a device must throw with this
// text instead of opening one by itself.
TEST_F(MediaPlayer, EveryCommandWithNothingOpen)
{
    const std::function<void()> needing[] = {
        [&] { player->Record(); }, [&] { player->Play(); },        [&] { player->Stop(); },
        [&] { player->Save(); },   [&] { player->SeekToStart(); }, [&] { player->MediaLength(); },
    };
    player->FileName = "x.wav";
    for (const auto& command : needing) {
        try {
            command();
            ADD_FAILURE() << "no error";
        } catch (const EMCIDeviceError& e) {
            EXPECT_EQ(e.Message, "No MCI device open");
        }
    }
    player->Close();  // nothing to close: nothing happens
    // Close with nothing open records no error. The queries below still reach the interface, and
    // DeviceMode leaves its invalid-device error behind.
    EXPECT_EQ(player->LastError(), 0u);
    EXPECT_EQ(player->MediaPosition(), 0u);  // no check: the interface's error is kept
    EXPECT_EQ(player->DeviceMode(), mpNotReady);
    EXPECT_EQ(player->LastError(), MCIERR_INVALID_DEVICE_ID);
}

// No device takes the .mp3 extension, so Open throws. The text must match what the interface
// itself gives for that error code.
TEST_F(MediaPlayer, AFailedOpenRaisesTheInterfacesTextAndChangesNothing)
{
    const std::string mp3 = writeTemp(Bytes(32), "song.mp3");
    try {
        openFile(mp3);
        ADD_FAILURE() << "opened";
    } catch (const EMCIDeviceError& e) {
        char text[4096];
        ASSERT_TRUE(mciGetErrorString(MCIERR_UNKNOWN_EXTENSION, text, sizeof text));
        EXPECT_EQ(e.Message, text);
    }
    EXPECT_FALSE(player->IsOpen());
    EXPECT_EQ(player->DeviceId(), 0u);
    EXPECT_EQ(player->LastError(), MCIERR_UNKNOWN_EXTENSION);
    // The failed open's flags stay readable afterwards: wait plus open-element.
    EXPECT_EQ(player->CommandFlags(), MCI_WAIT | MCI_OPEN_ELEMENT);
}

TEST_F(MediaPlayer, OpenLearnsTheDevice)
{
    openFile(wav(pattern(16000), "second.wav"));
    EXPECT_TRUE(player->IsOpen());
    EXPECT_NE(player->DeviceId(), 0u);
    EXPECT_EQ(player->LastError(), 0u);
    EXPECT_EQ(player->StepFrames(), 100u);  // a tenth of 1000 ms
    EXPECT_TRUE(player->CanPlay());
    EXPECT_TRUE(player->CanRecord());
    EXPECT_FALSE(player->CanEject() || player->HasVideo() || player->CanStep());
    // With AutoEnable, an open device that can play and record enables these four buttons. Closing
    // it empties the set.
    EXPECT_EQ(player->AutoEnabledButtons(), TButtonSet().set(btNext).set(btPrev).set(btPlay).set(btRecord));
    player->Close();
    EXPECT_FALSE(player->IsOpen());
    EXPECT_EQ(player->AutoEnabledButtons(), TButtonSet());
}

// Open, close, stop and save wait; play and record notify; an override
// counts for the next command only.
TEST_F(MediaPlayer, CommandFlags)
{
    openFile(wav(pattern(16000), "flags.wav"));
    struct Case {
        const char* what;
        std::function<void()> run;
        std::uint32_t flags;
    } cases[] = {
        {"stop", [&] { player->Stop(); }, MCI_WAIT},
        {"stop, notify",
         [&] {
             player->SetNotify(true);
             player->Stop();
         },
         MCI_WAIT | MCI_NOTIFY},
        {"stop again", [&] { player->Stop(); }, MCI_WAIT},
        {"stop, no wait",
         [&] {
             player->SetWait(false);
             player->Stop();
         },
         0},
        {"save", [&] { player->Save(); }, MCI_WAIT | MCI_SAVE_FILE},
        {"play", [&] { player->Play(); }, MCI_NOTIFY},
        {"play, range",
         [&] {
             player->SetFrom(100);
             player->SetTo(200);
             player->Play();
         },
         MCI_NOTIFY | MCI_FROM | MCI_TO},
        {"record, no notify, to",
         [&] {
             player->SetNotify(false);
             player->SetTo(300);
             player->Record();
         },
         MCI_TO},
        {"record", [&] { player->Record(); }, MCI_NOTIFY},
    };
    // The cases share one player and run in order. "stop again" getting plain MCI_WAIT after the
    // notify override shows that an override lasts one command only.
    for (const Case& c : cases) {
        c.run();
        EXPECT_EQ(player->CommandFlags(), c.flags) << c.what;
        EXPECT_EQ(player->LastError(), 0u) << c.what << ": " << player->ErrorText();
    }
    // Saves to a new empty file after stopping; the result must read back as a well-formed WAVE
    // file.
    player->FileName = writeTemp({}, "flags-saved.wav");
    player->Stop();
    player->Save();
    EXPECT_EQ(readSavedWav(player->FileName).problem, "");
}

TEST_F(MediaPlayer, PlayRewindsAtTheEndAndNoticesUpdateTheState)
{
    const Bytes data = pattern(4000);  // 250 ms
    openFile(wav(data, "quarter.wav"));
    player->Play();
    // 250 ms plays the whole 4000 bytes. One successful notice arrives and the position reaches
    // the length.
    loop.advance(250);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(player->NotifyResult(), nvSuccessful);
    EXPECT_EQ(player->MediaPosition(), player->MediaLength());
    player->Play();  // at the end: back to the start first
    loop.advance(100);
    // After 100 ms of the second play, Stop aborts it. The notice reports nvAborted, and the
    // stream holds 100 × 16 = 1600 bytes.
    player->Stop();
    loop.runUntilIdle();
    EXPECT_EQ(player->NotifyResult(), nvAborted);
    EXPECT_EQ(notices, 2);
    ASSERT_EQ(card->streams().size(), 2u);
    EXPECT_EQ(card->streams()[0].bytes, data);
    EXPECT_EQ(card->streams()[1].bytes, Bytes(data.begin(), data.begin() + 1600));
    // Once stopped, play is enabled again and stop is not.
    EXPECT_TRUE(player->AutoEnabledButtons()[btPlay]);
    EXPECT_FALSE(player->AutoEnabledButtons()[btStop]);

    // An empty file plays nothing, quietly.
    openFile(wav({}, "empty.wav"));
    player->Play();
    loop.runUntilIdle();
    EXPECT_EQ(player->LastError(), 0u);
    EXPECT_TRUE(card->streams().back().bytes.empty());
}

// Opening a second file while the first plays must stop the playback and close the first device,
// leaving exactly one open.
TEST_F(MediaPlayer, OpenClosesTheDeviceThatWasOpen)
{
    openFile(wav(pattern(16000), "first.wav"));
    const MCIDEVICEID first = player->DeviceId();
    player->Play();
    loop.advance(100);
    openFile(wav(pattern(800), "second.wav"));
    EXPECT_FALSE(card->playing());
    EXPECT_EQ(openMciDeviceCount(), 1u);
    EXPECT_NE(player->DeviceId(), first);
    // 800 bytes at 16 bytes per millisecond give a length of 50 ms.
    EXPECT_EQ(player->MediaLength(), 50u);
}

// With an empty FileName, Save sends no command, so the flags of the last command stay as they
// were.
TEST_F(MediaPlayer, SaveWithoutAFileNameSendsNothing)
{
    openFile(wav(pattern(100), "unnamed.wav"));
    player->Stop();
    player->FileName.clear();
    const std::uint32_t flags = player->CommandFlags();
    player->Save();
    EXPECT_EQ(player->CommandFlags(), flags);
    EXPECT_EQ(player->LastError(), 0u);
}

// Records half a second, then destroys the player. The file keeps only the 44 bytes wav() wrote
// for empty data, and capture has stopped.
TEST_F(MediaPlayer, DestroyedWhileRecordingSavesNothing)
{
    const std::string file = wav({}, "unsaved.wav");
    card->setCaptureSignal(pattern(32000));
    openFile(file);
    player->Record();
    loop.advance(500);
    player.reset();
    EXPECT_EQ(readBytes(file).size(), 44u);
    EXPECT_FALSE(card->capturing());
}

// The wave audio device of the media control interface, on the virtual loop
// with a null sound card that plays and captures.
#include "platform/mci/Mci.h"

#include "platform/loop/VirtualLoop.h"
#include "platform/wave/NullSoundCard.h"
#include "platform/wave/Wave.h"
#include "platform/wave/WaveDevices.h"
#include "tests/support/SavedWav.h"
#include "tests/support/RiffBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

using namespace platform;
using namespace wavetest;

namespace {

// Builds a deterministic byte sequence in which byte i is i*7 + seed + i/251 cut to 8 bits, so
// pattern(3) begins 3, 10, 17. Different seeds give different bytes, which lets a test tell
// recorded data from the file's own data.
Bytes pattern(std::size_t bytes, unsigned seed = 3)
{
    Bytes b(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
    return b;
}

// Writes a mono RIFF WAVE file with a format chunk and a data chunk holding data, and returns the
// path that writeTemp gives back. The defaults are 8000 Hz, 16 bits and format tag 1, which comes
// to 16000 bytes a second.
std::string wav(const Bytes& data, const std::string& name, std::uint32_t rate = 8000, std::uint16_t bits = 16,
                std::uint16_t tag = 1)
{
    return writeTemp(riff("WAVE", {chunk("fmt ", fmtBlock(tag, 1, rate, bits)), chunk("data", data)}), name);
}

// Each test gets a fresh virtual loop and one null sound card, installed as both the default
// output and the default input for the fixture's lifetime. Notices sent to the fixture's window
// are collected in notes. TearDown fails the test if any MCI device or wave output is still open,
// so every test must close what it opens.
class Mci : public ::testing::Test {
protected:
    VirtualLoop loop;
    std::shared_ptr<NullSoundCard> card = std::make_shared<NullSoundCard>();
    ScopedDefaultOutput speaker{card};
    ScopedDefaultInput microphone{card};
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> notes;  // code, device
    // Only MM_MCINOTIFY messages are kept; the wParam carries the notify code and the lParam
    // carries the device id.
    TargetId window = createTarget([this](std::uint32_t code, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
        if (code == MM_MCINOTIFY)
            notes.emplace_back(w, l);
        return 0;
    });
    ~Mci() override { destroyTarget(window); }

    void TearDown() override
    {
        EXPECT_EQ(openMciDeviceCount(), 0u);
        EXPECT_EQ(openWaveOutCount(), 0u);
    }

    // The id is copied out even when the open fails, which lets a test check that a failed open
    // clears it.
    MCIERROR open(const std::string& element, MCIDEVICEID& id, std::uint32_t flags = MCI_WAIT | MCI_OPEN_ELEMENT,
                  const char* type = "")
    {
        MCI_OPEN_PARMS p{window, 0, type, element.c_str(), nullptr};
        const MCIERROR e = mciSendCommand(0, MCI_OPEN, flags, &p);
        id = p.wDeviceID;
        return e;
    }
    MCIDEVICEID open(const std::string& element)
    {
        MCIDEVICEID id = 0;
        EXPECT_EQ(open(element, id), 0u);
        return id;
    }
    // Expects the status call to succeed and returns the answer left in dwReturn.
    std::uintptr_t status(MCIDEVICEID id, std::uint32_t item)
    {
        MCI_STATUS_PARMS p{0, 0, item, 0};
        EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_WAIT | MCI_STATUS_ITEM, &p), 0u);
        return p.dwReturn;
    }
    // The fixture's window is named as the callback, so with the default MCI_NOTIFY flag a notice
    // reaches notes when the command ends. The from and to fields are zero and count only if flags
    // name them.
    MCIERROR send(MCIDEVICEID id, std::uint32_t command, std::uint32_t flags = MCI_NOTIFY)
    {
        MCI_PLAY_PARMS p{window, 0, 0};
        return mciSendCommand(id, command, flags, &p);
    }
    MCIERROR save(MCIDEVICEID id, const std::string& path)
    {
        MCI_SAVE_PARMS p{0, path.c_str()};
        return mciSendCommand(id, MCI_SAVE, MCI_WAIT | MCI_SAVE_FILE, &p);
    }
    void close(MCIDEVICEID id) { EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, nullptr), 0u); }
    std::vector<std::uintptr_t> codes() const
    {
        std::vector<std::uintptr_t> c;
        for (const auto& n : notes)
            c.push_back(n.first);
        return c;
    }
};

}  // namespace

TEST_F(Mci, RecordsInTheFilesFormatAndSavesAValidFile)
{
    // A WAVE file whose data chunk is empty is 44 bytes long and reports a length of 0 ms.
    const std::string file = wav({}, "header-only.wav");
    const Bytes signal = pattern(40000);
    card->setCaptureSignal(signal);
    const MCIDEVICEID id = open(file);
    EXPECT_EQ(status(id, MCI_STATUS_LENGTH), 0u);
    EXPECT_EQ(send(id, MCI_RECORD), 0u);
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_RECORD);
    // At 16000 bytes a second, 1000 ms of virtual time captures 16000 bytes of the signal.
    loop.advance(1000);
    EXPECT_EQ(status(id, MCI_STATUS_LENGTH), 1000u);
    // Stopping the record, which was started with MCI_NOTIFY, is what makes the only notice below
    // MCI_NOTIFY_ABORTED.
    EXPECT_EQ(send(id, MCI_STOP, MCI_WAIT), 0u);
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
    loop.advance(500);  // stopped: nothing more is taken
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 1000u);
    EXPECT_EQ(card->captures().at(0).format, telephoneFormat());

    // The target file already exists and is empty, so save has to write over it.
    const std::string saved = writeTemp({}, "saved.wav");
    EXPECT_EQ(save(id, saved), 0u);
    close(id);
    loop.runUntilIdle();
    EXPECT_EQ(codes(), (std::vector<std::uintptr_t>{MCI_NOTIFY_ABORTED}));
    // The notice's lParam is the id of the device that sent it.
    EXPECT_EQ(notes[0].second, static_cast<std::intptr_t>(id));

    const SavedWav w = readSavedWav(saved);
    ASSERT_EQ(w.problem, "");
    EXPECT_EQ(std::make_tuple(w.tag, w.channels, w.rate, w.bits, w.byteRate, w.blockAlign),
              std::make_tuple(1, 1, 8000u, 16, 16000u, 2));
    // Exactly the first 16000 signal bytes are saved: one second's worth at 16000 bytes a second.
    EXPECT_EQ(w.data, Bytes(signal.begin(), signal.begin() + 16000));
    EXPECT_EQ(readBytes(file).size(), 44u);  // the file opened is only read
}

TEST_F(Mci, RecordingGoesOnFromThePositionAndOddDataIsPadded)
{
    // 11025 Hz, 8-bit: 11 bytes a millisecond.
    const std::string file = wav(pattern(30, 100), "odd.wav", 11025, 8);
    card->setCaptureSignal(pattern(1000, 9));
    const MCIDEVICEID id = open(file);
    MCI_SEEK_PARMS seek{0, 1};  // 1 ms: 11 frames in
    EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_WAIT | MCI_TO, &seek), 0u);
    MCI_RECORD_PARMS rec{0, 0, 2};  // up to 2 ms, waiting for it
    // With MCI_WAIT the call returns only after the 2 ms have been captured, so the mode is
    // already stopped. The capture replaces frames 11 to 21, and the data keeps its 30 bytes
    // because nothing past its end was written.
    EXPECT_EQ(mciSendCommand(id, MCI_RECORD, MCI_WAIT | MCI_TO, &rec), 0u);
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
    const std::string saved = writeTemp({}, "odd-saved.wav");
    EXPECT_EQ(save(id, saved), 0u);
    close(id);

    const SavedWav w = readSavedWav(saved);
    ASSERT_EQ(w.problem, "");
    Bytes expected = pattern(30, 100);
    const Bytes heard = pattern(11, 9);
    std::copy(heard.begin(), heard.end(), expected.begin() + 11);  // overwrites 11..21, keeps the rest
    EXPECT_EQ(w.data, expected);
    // The file is 44 header bytes plus the 30 data bytes: recording inside the sound does not make
    // it longer.
    EXPECT_EQ(readBytes(saved).size(), 44u + 30u);
    EXPECT_EQ(w.rate, 11025u);

    const std::string odd = writeTemp({}, "odd-length.wav");
    const MCIDEVICEID again = open(wav(pattern(21), "odd-source.wav", 11025, 8));
    EXPECT_EQ(save(again, odd), 0u);
    close(again);
    EXPECT_EQ(readSavedWav(odd).problem, "");
    // The 21 data bytes are saved as 22. The data chunk gets one padding byte so that the chunk
    // ends on an even offset, and the reader still reports no problem.
    EXPECT_EQ(readBytes(odd).size(), 44u + 22u);
}

TEST_F(Mci, PlaysThroughTheSoundCardAndReportsTheEnd)
{
    // 8000 bytes at 16000 bytes a second is 500 ms, which is the length that status reports.
    const Bytes data = pattern(8000);  // half a second
    const MCIDEVICEID id = open(wav(data, "half.wav"));
    EXPECT_EQ(status(id, MCI_STATUS_LENGTH), 500u);
    EXPECT_EQ(send(id, MCI_PLAY), 0u);
    loop.advance(200);
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_PLAY);
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 200u);
    loop.advance(300);
    // At 500 ms the play has reached its end, and the single notice says it succeeded.
    EXPECT_EQ(codes(), (std::vector<std::uintptr_t>{MCI_NOTIFY_SUCCESSFUL}));
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 500u);
    // The sound card received the file's data unchanged.
    EXPECT_EQ(card->streams().at(0).bytes, data);

    // At the end a play has nothing to play; after a seek it starts over,
    // and a stop ends it where it stands.
    EXPECT_EQ(send(id, MCI_PLAY), 0u);
    loop.runUntilIdle();
    // A play started at the end finishes at once and reports success.
    EXPECT_EQ(codes().back(), MCI_NOTIFY_SUCCESSFUL);
    MCI_SEEK_PARMS seek{};
    EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_WAIT | MCI_SEEK_TO_START, &seek), 0u);
    EXPECT_EQ(send(id, MCI_PLAY), 0u);
    loop.advance(100);
    // Stopping after 100 ms aborts the play, leaves the position at 100 ms and stops the card's
    // stream.
    EXPECT_EQ(send(id, MCI_STOP, MCI_WAIT), 0u);
    loop.runUntilIdle();
    EXPECT_EQ(codes().back(), MCI_NOTIFY_ABORTED);
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 100u);
    EXPECT_TRUE(card->streams().back().stopped);
    close(id);
}

TEST_F(Mci, ANewPlayOrRecordSupersedesTheRunningOne)
{
    const MCIDEVICEID id = open(wav(pattern(16000), "one-second.wav"));
    EXPECT_EQ(send(id, MCI_PLAY), 0u);
    loop.advance(100);
    EXPECT_EQ(send(id, MCI_RECORD), 0u);  // from where the play stood
    loop.advance(100);
    // The record began at 100 ms and ran 100 ms more, so the position is 200 ms.
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 200u);
    close(id);  // ends the recording: aborted
    loop.runUntilIdle();
    // The play, replaced by the record, is reported as superseded before the record's abort, and
    // afterwards the card neither plays nor captures.
    EXPECT_EQ(codes(), (std::vector<std::uintptr_t>{MCI_NOTIFY_SUPERSEDED, MCI_NOTIFY_ABORTED}));
    EXPECT_FALSE(card->capturing());
    EXPECT_FALSE(card->playing());
}

TEST_F(Mci, OpenRefusesWhatItCannotHandle)
{
    const std::string good = wav({}, "good.wav");
    struct Case {
        const char* what;
        std::string element;
        std::uint32_t flags;
        const char* type;
        MCIERROR expected;
    } cases[] = {
        {"no .wav extension", writeTemp(Bytes(64), "prompt.mp3"), MCI_OPEN_ELEMENT, "", MCIERR_UNKNOWN_EXTENSION},
        {"no extension at all", writeTemp(Bytes(64), "prompt"), MCI_OPEN_ELEMENT, "", MCIERR_UNKNOWN_EXTENSION},
        {"a device type nobody has", good, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, "CDAudio", MCIERR_UNKNOWN_DEVICE_TYPE},
        {"neither type nor element", good, MCI_WAIT, "", MCIERR_MISSING_PARAMETER},
        {"an empty element", "", MCI_OPEN_ELEMENT, "", MCIERR_MISSING_PARAMETER},
        {"a missing file", "/nonexistent/x.wav", MCI_OPEN_ELEMENT, "", MCIERR_FILE_NOT_FOUND},
        {"not a RIFF file", writeTemp(Bytes(100, 'x'), "text.wav"), MCI_OPEN_ELEMENT, "", MCIERR_INVALID_FILE},
        {"a format nobody plays", wav(pattern(64), "adpcm.wav", 8000, 4, 2), MCI_OPEN_ELEMENT, "",
         MCIERR_UNSUPPORTED_FORMAT},
    };
    for (const Case& c : cases) {
        // The id starts at a nonzero value so that the check below shows a failed open resets it
        // to 0.
        MCIDEVICEID id = 77;
        EXPECT_EQ(open(c.element, id, c.flags, c.type), c.expected) << c.what;
        EXPECT_EQ(id, 0u) << c.what;
        char text[256];
        // Every refusal code has an error text longer than 10 characters.
        EXPECT_TRUE(mciGetErrorString(c.expected, text, sizeof text));
        EXPECT_GT(std::string(text).size(), 10u);
    }
    // A type named in any case, with or without a file.
    MCIDEVICEID byType = 0, withFile = 0;
    EXPECT_EQ(open("", byType, MCI_OPEN_TYPE, "waveaudio"), 0u);
    EXPECT_EQ(open(good, withFile, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_SHAREABLE, "WaveAudio"), 0u);
    // Two opens of the same device type give two distinct devices.
    EXPECT_NE(byType, withFile);
    close(byType);
    close(withFile);
    EXPECT_EQ(notes.size(), 0u);  // nobody asked for a notice
}

TEST_F(Mci, AMissingOrBusySoundCardIsAnErrorCode)
{
    const std::string file = wav(pattern(1600), "short.wav");
    {
        ScopedNoSoundCard none;
        MCIDEVICEID id = 0;
        EXPECT_EQ(open(file, id), MCIERR_NO_SOUND_CARD);
    }
    const MCIDEVICEID id = open(file);
    // The card refuses the next capture with MMSYSERR_ALLOCATED, and the command passes this on as
    // MCIERR_SOUND_CARD_BUSY; the next play below is refused the same way.
    card->failNextCapture(MMSYSERR_ALLOCATED);
    EXPECT_EQ(send(id, MCI_RECORD), MCIERR_SOUND_CARD_BUSY);
    card->failNextStart(MMSYSERR_ALLOCATED);
    EXPECT_EQ(send(id, MCI_PLAY), MCIERR_SOUND_CARD_BUSY);
    {
        ScopedNoSoundCard none;  // taken away after the open
        EXPECT_EQ(send(id, MCI_RECORD), MCIERR_NO_CAPTURE);
        EXPECT_EQ(send(id, MCI_PLAY), MCIERR_NO_PLAYBACK);
        // The answer field starts at 7 so that the check shows it was overwritten with 0: with no
        // card, the device cannot record.
        MCI_GETDEVCAPS_PARMS caps{0, 7, MCI_GETDEVCAPS_CAN_RECORD};
        EXPECT_EQ(mciSendCommand(id, MCI_GETDEVCAPS, MCI_WAIT | MCI_GETDEVCAPS_ITEM, &caps), 0u);
        EXPECT_EQ(caps.dwReturn, 0u);
    }
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
    close(id);
    loop.runUntilIdle();
    EXPECT_TRUE(notes.empty());  // failed commands notify nobody
}

TEST_F(Mci, SaveNeverDestroysTheFileThatWasThere)
{
    const MCIDEVICEID id = open(wav(pattern(100), "source.wav"));
    const std::string kept = writeTemp(Bytes{'o', 'l', 'd'}, "read-only.wav");
    ::chmod(kept.c_str(), 0444);
    // The file was made read-only by the chmod above, so it cannot be replaced and keeps its three
    // bytes.
    EXPECT_EQ(save(id, kept), MCIERR_FILE_NOT_SAVED);
    EXPECT_EQ(readBytes(kept), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(save(id, "/nonexistent-folder/x.wav"), MCIERR_FILE_NOT_SAVED);
    MCI_SAVE_PARMS noName{0, ""};
    // An empty file name counts as no name at all.
    EXPECT_EQ(mciSendCommand(id, MCI_SAVE, MCI_WAIT | MCI_SAVE_FILE, &noName), MCIERR_MISSING_PARAMETER);
    const std::string replaced = writeTemp(Bytes{'o', 'l', 'd'}, "replaced.wav");
    // A writable file that already holds other bytes is replaced with a complete WAVE file of the
    // device's data.
    EXPECT_EQ(save(id, replaced), 0u);
    EXPECT_EQ(readSavedWav(replaced).data, pattern(100));
    close(id);
}

TEST_F(Mci, CommandsThatDoNotFit)
{
    MCI_GENERIC_PARMS p{};
    // Device id 0 belongs to no open device, so each of these commands is refused with
    // MCIERR_INVALID_DEVICE_ID.
    for (std::uint32_t command : {MCI_CLOSE, MCI_PLAY, MCI_RECORD, MCI_STOP, MCI_SAVE, MCI_STATUS, MCI_SEEK})
        EXPECT_EQ(mciSendCommand(0, command, MCI_WAIT, &p), MCIERR_INVALID_DEVICE_ID) << command;
    const MCIDEVICEID id = open(wav(pattern(160), "tiny.wav"));
    // The id one past the device just opened names no device.
    EXPECT_EQ(mciSendCommand(id + 1, MCI_STOP, MCI_WAIT, &p), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(mciSendCommand(id, MCI_WINDOW, MCI_WAIT, &p), MCIERR_UNRECOGNIZED_COMMAND);
    MCI_STATUS_PARMS s{0, 0, 99, 0};
    EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_WAIT | MCI_STATUS_ITEM, &s), MCIERR_UNSUPPORTED_ITEM);
    // A status request without MCI_STATUS_ITEM has no item to report.
    EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_WAIT, &s), MCIERR_MISSING_PARAMETER);
    MCI_PLAY_PARMS beyond{0, 0, 11};  // the sound is 10 ms long
    // 160 bytes at 16000 bytes a second is 10 ms, so a play to 11 ms is out of range.
    EXPECT_EQ(mciSendCommand(id, MCI_PLAY, MCI_TO, &beyond), MCIERR_OUT_OF_RANGE);
    EXPECT_EQ(mciSendCommand(id, MCI_RECORD, MCI_WAIT, &beyond), MCIERR_UNSUPPORTED_FLAGS);  // would never return
    MCI_WHERE_PARMS where{0, {1, 2, 3, 4}};
    // The source rectangle, preset to 1, 2, 3, 4, comes back with a width of zero.
    EXPECT_EQ(mciSendCommand(id, MCI_WHERE, MCI_WHERE_SOURCE, &where), 0u);
    EXPECT_EQ(where.rc.right - where.rc.left, 0);
    char text[8];
    // An unknown error code makes the call return false.
    EXPECT_FALSE(mciGetErrorString(12345, text, sizeof text));
    // With an 8-byte buffer, only 7 characters fit before the terminating NUL.
    EXPECT_TRUE(mciGetErrorString(MCIERR_NO_SOUND_CARD, text, sizeof text));
    EXPECT_EQ(std::string(text), "No soun");  // cut to the buffer
    close(id);
    // The id of a closed device is invalid afterwards, even for a second close.
    EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, &p), MCIERR_INVALID_DEVICE_ID);
}

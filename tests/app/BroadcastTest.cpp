/*
 * Tests for the broadcast run, driven through a fake device and a virtual event loop.
 * startBroadcast imports a list and starts dialling. device->answer, promptEnds, key and failCall
 * act as the callee or the exchange. loop.advance moves virtual time, so the pause between a
 * hang-up and the next dial can be checked to the millisecond. Some device events are only queued,
 * and they take effect on loop.runUntilIdle. Each test checks the status panels, the result rows,
 * the dial strings and calls the device recorded, and which buttons are enabled.
 */
#include "tests/app/AppFixture.h"

#include "rtl/Timer.h"

using Broadcast = AppFixture;

TEST_F(Broadcast, ThreeNumbersWithoutKeys)
{
    // The dial string is the prefix followed by the number, so "0," and "111" give "0,111". Panel
    // 3 shows how many numbers have been dialled.
    startBroadcast("111\r\n222\r\n333\r\n", "0,");
    EXPECT_EQ(device->dials, (std::vector<std::string>{"0,111"}));
    EXPECT_EQ(panel(3), "1");
    EXPECT_EQ(panel(4), "拨打电话...");
    EXPECT_TRUE(runningButtons());
    // The prompt goes out over the line rather than the sound card, and a key from the callee
    // stops it.
    EXPECT_TRUE(device->EnableVoice());
    EXPECT_FALSE(device->WaveOnSoundCard);
    EXPECT_TRUE(device->WaveStopOnDTMF);

    // The answer is only queued, so the status changes after runUntilIdle.
    device->answer();
    loop.runUntilIdle();
    EXPECT_EQ(panel(4), "播放语音...");
    EXPECT_EQ(device->calls.back(), "play:" + voiceFile);
    device->promptEnds();
    EXPECT_EQ(panel(4), "语音结束...");
    // The row is written when the prompt ends. Its feedback is empty because no key was pressed,
    // and the call is cancelled. Timer2 then times the pause.
    ASSERT_EQ(rowCount(), 1);
    EXPECT_EQ(row(0).number, "111");
    EXPECT_EQ(row(0).feedback, "");
    EXPECT_EQ(device->calls.back(), "cancel");
    EXPECT_TRUE(form->Timer2->Enabled());

    // The pause: 8 s from the hang-up, not a millisecond less.
    loop.advance(7999);
    // 7999 ms after the hang-up nothing more has been dialled.
    EXPECT_EQ(device->dials.size(), 1u);
    loop.advance(1);
    ASSERT_EQ(device->dials.size(), 2u);
    EXPECT_EQ(device->dials[1], "0,222");
    EXPECT_EQ(panel(3), "2");
    EXPECT_EQ(panel(4), "语音结束...");  // stays through the pause and the next dial

    // The second call runs in full, and its 8 s pause leads to the third dial.
    answerAndListen();
    loop.advance(8000);
    // Dialling the last number ends the broadcast at once...
    ASSERT_EQ(device->dials.size(), 3u);
    // Panel 3 counts up to 3 while the ending message is already shown.
    EXPECT_EQ(panel(3), "3");
    EXPECT_EQ(panel(4), "广播全部结束！");
    EXPECT_TRUE(idleButtons());
    // ...and the last call still runs its course, then the end shows again.
    answerAndListen();
    EXPECT_EQ(panel(4), "语音结束...");
    ASSERT_EQ(rowCount(), 3);
    EXPECT_EQ(row(2).number, "333");
    loop.advance(8000);
    EXPECT_EQ(panel(4), "广播全部结束！");
    EXPECT_TRUE(idleButtons());
    EXPECT_FALSE(form->Timer2->Enabled());
    EXPECT_EQ(device->dials.size(), 3u);
}

// Of the five keys, '\0' and ' ' are dropped. Only 5, * and # reach the row's feedback.
TEST_F(Broadcast, KeyStopsThePromptAndOnlyRealKeysAreKept)
{
    startBroadcast("111\r\n222\r\n");
    device->answer();
    loop.runUntilIdle();
    device->key('5');
    device->key('\0');
    device->key(' ');
    device->key('*');
    device->key('#');
    EXPECT_EQ(rowCount(), 0);  // the stopped prompt's end notice is still queued
    loop.runUntilIdle();
    ASSERT_EQ(rowCount(), 1);
    EXPECT_EQ(row(0).feedback, "5*#");
    // A key stops the prompt, and the line is released before the row appears.
    EXPECT_FALSE(device->lineActive);

    // A key after the row reaches no row; the next dial clears it.
    device->key('9');
    EXPECT_EQ(row(0).feedback, "5*#");
    // form->Feedback still collects keys ("5*#9") after the row's copy was taken.
    EXPECT_EQ(form->Feedback, "5*#9");
    loop.advance(8000);
    EXPECT_EQ(device->dials.size(), 2u);
    // Dialling the next number empties Feedback.
    EXPECT_EQ(form->Feedback, "");
}

// Clicking stop leaves the running buttons in place until the current call has ended and its pause
// has passed. A further 60 s shows that no later dial was left scheduled.
TEST_F(Broadcast, StopDuringACallLetsItFinish)
{
    startBroadcast("111\r\n222\r\n333\r\n");
    device->answer();
    loop.runUntilIdle();
    form->SpeedButton3->click();
    EXPECT_TRUE(runningButtons());
    device->promptEnds();
    EXPECT_EQ(rowCount(), 1);
    loop.advance(8000);
    EXPECT_EQ(panel(4), "用户终止广播！");
    EXPECT_TRUE(idleButtons());
    EXPECT_EQ(device->dials.size(), 1u);
    loop.advance(60000);
    EXPECT_EQ(device->dials.size(), 1u);
}

// Only the ends of each line are trimmed. " \t12 34 " becomes "12 34" with its inner space kept,
// and the prefix "9" makes it "912 34".
TEST_F(Broadcast, ListLinesAreTrimmedForDialling)
{
    startBroadcast(" \t12 34 \r\n\r\n56", "9");
    EXPECT_EQ(device->dials.back(), "912 34");
    answerAndListen();
    EXPECT_EQ(row(0).number, "12 34");
    loop.advance(8000);
    EXPECT_EQ(device->dials.back(), "9");  // an empty line dials the prefix alone
}

// The start checks run in this order: an empty list (error icon and the window caption), a device
// refusing voice (no icon), then a missing voice file. Each of them leaves the start button usable
// and dials nothing.
TEST_F(Broadcast, StartChecksInOrder)
{
    makeForm();
    form->Edit5->setText(QString::fromStdString(voiceFile));
    form->SpeedButton2->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "请先导入电话号码列表.");
    EXPECT_EQ(operatorAnswers.boxes.back().icon, platform::ui::MsgIcon::Error);
    EXPECT_EQ(operatorAnswers.boxes.back().caption, "Ostrel电话广播 V2.6");

    importNumbers("111\r\n");
    device->refuseVoice = true;
    form->SpeedButton2->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "Modem不支持语音或未安装语音驱动程序");
    EXPECT_EQ(operatorAnswers.boxes.back().icon, platform::ui::MsgIcon::None);

    device->refuseVoice = false;
    form->Edit5->setText("");
    form->SpeedButton2->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "请设置好自动广播提示语音文件！");
    EXPECT_TRUE(form->SpeedButton2->isEnabled());
    EXPECT_TRUE(device->dials.empty());

    form->Edit5->setText(QString::fromStdString(voiceFile));
    form->SpeedButton2->click();
    answerAndListen();
    loop.advance(8000);
    const auto boxes = operatorAnswers.boxes.size();
    // Rows from the finished broadcast cause exactly one new box, and there is still only one
    // dial.
    form->SpeedButton2->click();  // rows from the last broadcast are still there
    EXPECT_EQ(operatorAnswers.boxes.size(), boxes + 1);
    EXPECT_EQ(operatorAnswers.lastBox(), "请重新导入电话号码列表.");
    EXPECT_EQ(device->dials.size(), 1u);
    EXPECT_TRUE(idleButtons());
}

// When a call fails before connecting, it gets a row with empty feedback and a "not connected"
// status, and the broadcast continues after the usual pause.
TEST_F(Broadcast, CallThatNeverConnectsGetsAnEmptyRowAndTheBroadcastGoesOn)
{
    startBroadcast("111\r\n222\r\n333\r\n");
    device->failCall();  // busy
    loop.runUntilIdle();
    ASSERT_EQ(rowCount(), 1);
    EXPECT_EQ(row(0).number, "111");
    EXPECT_EQ(row(0).feedback, "");
    EXPECT_EQ(panel(4), "电话未接通...");
    // Releasing the idle device reports the end once more: not a second failure.
    loop.runUntilIdle();
    EXPECT_EQ(rowCount(), 1);
    loop.advance(8000);
    ASSERT_EQ(device->dials.size(), 2u);
    answerAndListen();
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(row(1).number, "222");
}

// A call that is still not connected at ConnectLimitMs gets its row and is cancelled. One
// millisecond earlier it is still waiting.
TEST_F(Broadcast, DeviceThatNeverAnswersDoesNotStallTheBroadcast)
{
    startBroadcast("111\r\n222\r\n");
    loop.advance(TForm1::ConnectLimitMs - 1);
    EXPECT_EQ(rowCount(), 0);
    loop.advance(1);
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(device->calls.back(), "cancel");
    loop.advance(8000);
    EXPECT_EQ(device->dials.size(), 2u);
}

// The dial of the second number throws. The exception's message is shown in a box, the broadcast
// stops, and Cursor stays at 1, the index of "222".
TEST_F(Broadcast, DialErrorEndsTheBroadcastAndKeepsTheNumberForExport)
{
    startBroadcast("111\r\n222\r\n333\r\n");
    answerAndListen();
    device->dialError = [] { throw ETapiCallUnavail(); };
    loop.advance(8000);
    EXPECT_EQ(operatorAnswers.lastBox(), "Call unavailable.");
    EXPECT_EQ(panel(4), "广播因错误终止！");
    EXPECT_TRUE(idleButtons());
    // Because Cursor stays at 1, the export below starts at "222" and skips the number that was
    // already heard.
    EXPECT_EQ(form->Cursor, 1);
    EXPECT_EQ(panel(3), "1");
    EXPECT_FALSE(form->Timer2->Enabled());
    loop.advance(60000);
    EXPECT_EQ(device->dials.size(), 1u);

    // "导出未打" writes the numbers from the one that failed on.
    operatorAnswers.files.push_back(dir + "rest.txt");
    form->SpeedButton6->click();
    std::ifstream in(dir + "rest.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "222\r\n333\r\n");
}

// Three cases where the prompt fails: a two-number list, a one-number list, and a callee who
// connects inside Dial through OnTapiConnect. form.reset at the end of each pass makes the next
// makeForm build a new window.
TEST_F(Broadcast, PromptErrorEndsTheBroadcastAndKeepsTheNumberForExport)
{
    struct Case {
        const char* list;
        bool connectInsideDial;  // the callee answers before Dial returns
    };
    for (const Case& c : {Case{"111\r\n222\r\n", false}, Case{"111\r\n", false}, Case{"111\r\n", true}}) {
        SCOPED_TRACE(std::string(c.list) + (c.connectInsideDial ? " connect inside Dial" : ""));
        makeForm();
        importNumbers(c.list);
        form->Edit5->setText(QString::fromStdString(voiceFile));
        device->playError = [] { throw ETapiWaveFail(); };
        if (c.connectInsideDial)
            device->whileDialling = [this] { device->OnTapiConnect(device); };
        form->SpeedButton2->click();
        if (!c.connectInsideDial)
            device->answer();
        loop.runUntilIdle();
        EXPECT_EQ(operatorAnswers.lastBox(), "TAPI wave file error.");
        EXPECT_EQ(panel(4), "广播因错误终止！");
        EXPECT_FALSE(device->lineActive);
        EXPECT_TRUE(idleButtons());
        loop.advance(60000);
        EXPECT_EQ(device->dials.size(), 1u);
        EXPECT_EQ(panel(4), "广播因错误终止！");
        // The callee never heard the prompt: the number is still to be dialled.
        EXPECT_EQ(exportUndialled(), c.list);
        form.reset();
    }
}

// A single-number list stops dialling as soon as it is dialled, so a list imported during that
// call belongs to the next start.
TEST_F(Broadcast, ListImportedDuringTheLastCallIsForTheNextBroadcast)
{
    startBroadcast("111\r\n");
    EXPECT_TRUE(idleButtons());  // the only number is dialled
    importNumbers("aaa\r\nbbb\r\nccc\r\n", "next.txt");
    answerAndListen();
    loop.advance(8000);
    EXPECT_EQ(device->dials, (std::vector<std::string>{"111"}));
    EXPECT_EQ(panel(4), "广播全部结束！");
    EXPECT_TRUE(idleButtons());
    // When the old call ends, it writes no row into the newly imported list.
    EXPECT_EQ(rowCount(), 0);  // the old list's call leaves no row in the new one
    EXPECT_EQ(exportUndialled(), "aaa\r\nbbb\r\nccc\r\n");

    form->SpeedButton2->click();
    EXPECT_EQ(device->dials.back(), "aaa");
    EXPECT_TRUE(runningButtons());
}

// Start is refused with a box while the line of the last call is still active, and no second dial
// happens.
TEST_F(Broadcast, StartIsRefusedWhileTheLastCallStillRuns)
{
    startBroadcast("111\r\n");
    EXPECT_TRUE(idleButtons());  // the only number is dialled: buttons already back
    form->SpeedButton2->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "请等待当前电话结束");
    EXPECT_TRUE(device->lineActive);
    EXPECT_EQ(device->dials.size(), 1u);
}

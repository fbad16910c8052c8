/*
 * Tests a single call started with SpeedButton9. The operator types a number in the scripted input
 * box, and the form dials the prefix plus that number on the fake device. The call ends on a key,
 * a failure or a dial error, and the button comes back. SetUp sets the voice file and a "0" prefix
 * and clears the device's call log, so each test sees only its own calls. The last tests cover how
 * single calls and broadcasts refuse each other.
 */
#include "tests/app/AppFixture.h"

class SingleCall : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        makeForm();
        form->Edit5->setText(QString::fromStdString(voiceFile));
        form->Edit3->setText("0");
        device->calls.clear();
    }
};

TEST_F(SingleCall, DialsTheNumberAsTypedAndEndsOnAKey)
{
    // The typed number keeps its leading space.
    operatorAnswers.inputs.push_back(std::string(" 5551234"));
    form->SpeedButton9->click();
    ASSERT_EQ(operatorAnswers.inputRequests.size(), 1u);
    EXPECT_EQ(operatorAnswers.inputRequests[0].first, "对方电话号码");
    EXPECT_EQ(operatorAnswers.inputRequests[0].second, "请输入电话号码        ");
    // Voice mode is checked and the line cancelled before dialling. The dial string is the prefix
    // and the typed text joined, space and all.
    EXPECT_EQ(device->calls, (std::vector<std::string>{"voice:1", "cancel", "dial:0 5551234"}));
    EXPECT_FALSE(form->SpeedButton9->isEnabled());
    EXPECT_EQ(panel(4), "拨打电话...");

    device->answer();
    loop.runUntilIdle();
    EXPECT_EQ(panel(4), "播放语音...");
    device->key('3');
    loop.runUntilIdle();
    // A single key ends the call. The button returns, the line closes, and no result row, timer or
    // count panel is used.
    EXPECT_EQ(panel(4), "电话拨打结束！");
    EXPECT_TRUE(form->SpeedButton9->isEnabled());
    EXPECT_FALSE(device->lineActive);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_FALSE(form->Timer2->Enabled());
    EXPECT_EQ(panel(1), "");
    EXPECT_EQ(panel(3), "");
}

TEST_F(SingleCall, EmptyInputDialsThePrefixAloneAndCancelDialsNothing)
{
    // A cancelled input box dials nothing and leaves the button enabled. An empty entry dials the
    // prefix alone.
    operatorAnswers.inputs.push_back(std::nullopt);
    form->SpeedButton9->click();
    EXPECT_TRUE(device->dials.empty());
    EXPECT_TRUE(form->SpeedButton9->isEnabled());
    operatorAnswers.inputs.push_back(std::string());
    form->SpeedButton9->click();
    EXPECT_EQ(device->dials, (std::vector<std::string>{"0"}));
}

TEST_F(SingleCall, LeftoverReportOfTheEarlierCallIsNotTakenForTheNewOne)
{
    // An earlier single call that failed leaves the device idle after a line was opened.
    operatorAnswers.inputs.push_back(std::string("1"));
    form->SpeedButton9->click();
    device->failCall();
    loop.runUntilIdle();
    EXPECT_EQ(panel(4), "电话拨打失败！");
    EXPECT_TRUE(form->SpeedButton9->isEnabled());
    // Lets any events left over from the failed call run before the next call starts.
    loop.runUntilIdle();

    // The next call's own release of the idle line reports a failure again.
    operatorAnswers.inputs.push_back(std::string("2"));
    form->SpeedButton9->click();
    loop.runUntilIdle();
    EXPECT_EQ(panel(4), "拨打电话...");
    EXPECT_FALSE(form->SpeedButton9->isEnabled());
    answerAndListen();
    EXPECT_EQ(panel(4), "电话拨打结束！");
}

TEST_F(SingleCall, DialErrorIsShownAndTheButtonComesBack)
{
    // The device throws on dial. The error's message is shown and the call is marked failed.
    device->dialError = [] { throw ETapiNoSelect(); };
    operatorAnswers.inputs.push_back(std::string("1"));
    form->SpeedButton9->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "No TAPI device selected.");
    EXPECT_EQ(panel(4), "电话拨打失败！");
    EXPECT_TRUE(form->SpeedButton9->isEnabled());
}

TEST_F(SingleCall, DuringABroadcastOnlyTheChecksSpeak)
{
    importNumbers("111\r\n222\r\n");
    form->SpeedButton2->click();
    // Only calls made from here on are counted, not the broadcast's own.
    const auto calls = device->calls.size();
    // During a broadcast no number is asked for. The voice-mode and voice-file checks still run
    // and show their messages.
    form->SpeedButton9->click();
    EXPECT_TRUE(operatorAnswers.inputRequests.empty());
    EXPECT_EQ(device->calls.size(), calls + 1);  // only the voice-mode check
    device->refuseVoice = true;
    form->SpeedButton9->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "Modem不支持语音或未安装语音驱动程序");
    device->refuseVoice = false;
    form->Edit5->setText("/no/such.wav");
    form->SpeedButton9->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "请设置好自动广播提示语音文件！");
    // The only dial so far is the broadcast's first number.
    EXPECT_EQ(device->dials.size(), 1u);
}

TEST_F(SingleCall, BroadcastIsRefusedWhileASingleCallRuns)
{
    importNumbers("111\r\n");
    operatorAnswers.inputs.push_back(std::string("1"));
    form->SpeedButton9->click();
    // While the single call is running, a broadcast start shows a wait message, leaves its button
    // enabled and dials nothing.
    form->SpeedButton2->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "请等待当前电话结束");
    EXPECT_TRUE(form->SpeedButton2->isEnabled());
    EXPECT_EQ(device->dials.size(), 1u);
}

// The main window with the real line device, binding and telephony service
// on the simulated exchange. Prompt playback is stood in for by a timer
// until the device plays through the wave layer.
#include "tests/app/AppFixture.h"

#include "platform/tapi/SimControl.h"

namespace {

class TimedPromptDevice : public TApdTapiDevice {
public:
    using TApdTapiDevice::TApdTapiDevice;
    ~TimedPromptDevice() override { platform::stopTimer(m_prompt); }
    void PlayWaveFile(const std::string&) override
    {
        m_voiceState = TVoiceState::Playing;
        m_prompt = platform::startTimer(3000, [this] { finish(); }, false);
    }

protected:
    void StopPlayback() override
    {
        if (m_voiceState != TVoiceState::Playing)
            return;
        platform::stopTimer(m_prompt);
        m_prompt = platform::startTimer(0, [this] { finish(); }, false);  // reported after, as the wave layer does
    }

private:
    void finish()
    {
        m_prompt = 0;
        m_voiceState = TVoiceState::Idle;
        if (OnTapiWaveNotify)
            OnTapiWaveNotify(this, wnPlayDone);
    }
    platform::TimerId m_prompt = 0;
};

class FullStack : public AppFixture {
protected:
    void makeRealForm()
    {
        form = std::make_unique<TForm1>(TForm1::Options{dir + "kaveno", [](TComponent* owner) {
                                                             return new TimedPromptDevice(owner);
                                                         }});
        platform::ui::application().MainForm = form.get();
    }
    bool finished() const
    {
        return panel(4) == "广播全部结束！" && form->Phase() == TForm1::CallPhase::None && idleButtons();
    }
};

} // namespace

TEST_F(FullStack, AnsweredBusyAndUnansweredNumbers)
{
    tapiSimLoadConfig("line \"Simulated Voice Modem\" media=voice,data\n"
                      "number 111 answer rings=1 keys=5@1s\n"
                      "number 222 busy\n"
                      "number 333 noanswer\n");
    makeRealForm();
    importNumbers("111\r\n222\r\n333\r\n");
    form->Edit5->setText(QString::fromStdString(voiceFile));
    form->Edit3->setText("");
    form->SpeedButton2->click();
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 3 && finished(); }, 600000));
    EXPECT_EQ(row(0).number, "111");
    EXPECT_EQ(row(0).feedback, "5");
    EXPECT_EQ(row(1).number, "222");
    EXPECT_EQ(row(1).feedback, "");
    EXPECT_EQ(row(2).number, "333");
    EXPECT_EQ(row(2).feedback, "");
    EXPECT_TRUE(operatorAnswers.boxes.empty());

    const auto calls = tapisim::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].outcome, "hung up by us");
    EXPECT_EQ(calls[0].keysReported, "5");
    EXPECT_EQ(calls[1].outcome, "busy");
    EXPECT_EQ(calls[2].outcome, "no answer");
    // Each next number is dialled eight seconds after the line was released.
    EXPECT_GE(calls[1].startedAt - calls[0].endedAt, 8000u);
    EXPECT_LT(calls[1].startedAt - calls[0].endedAt, 9000u);
}

// Writes pictures of the windows for a person to look at, and checks that the
// Chinese captions are drawn with a font that has their glyphs.
#include "tests/app/AppFixture.h"

#include "platform/wave/NullSoundCard.h"
#include "platform/wave/WaveDevices.h"
#include "tools/recorder.h"
#include "tools/uAboutBox.h"

#include <QDir>
#include <QFontInfo>
#include <QPixmap>
#include <QApplication>
#include <QRawFont>

using Screenshot = AppFixture;

TEST_F(Screenshot, MainWindow)
{
    makeForm();
    importNumbers("13800000010\r\n13800000054\r\n13800000021\r\n13800000088\r\n");
    form->Edit5->setText(QString::fromStdString(voiceFile));
    form->Edit3->setText("0,");
    form->SpeedButton2->click();
    for (const char* keys : {"1", "", "2"}) {
        if (*keys) {
            device->answer();
            loop.runUntilIdle();
            device->key(*keys);
        } else {
            device->failCall();
        }
        loop.runUntilIdle();
        loop.advance(8000);
    }
    device->answer();
    loop.runUntilIdle();
    // Friendly paths for the picture; the fields are only shown from here on.
    form->Edit8->setText("/home/operator/numbers.txt");
    form->Edit5->setText("/opt/kaveno/kaveno.wav");
    form->show();
    QApplication::processEvents();  // let the window lay itself out before the picture
    QDir().mkpath(KAVENO_SCREENSHOT_DIR);
    const QPixmap shot = form->grab();
    EXPECT_TRUE(shot.save(KAVENO_SCREENSHOT_DIR "/main-window.png"));

    const QRawFont raw = QRawFont::fromFont(form->font());
    for (const char32_t c : {U'广', U'播', U'导', U'号'})
        EXPECT_TRUE(raw.supportsCharacter(c)) << "no glyph for U+" << std::hex << static_cast<unsigned>(c);
}

TEST_F(Screenshot, AboutWindow)
{
    TAboutBox about;
    about.show();
    QApplication::processEvents();
    QDir().mkpath(KAVENO_SCREENSHOT_DIR);
    EXPECT_TRUE(about.grab().save(KAVENO_SCREENSHOT_DIR "/about-window.png"));
    EXPECT_EQ(about.size(), QSize(306, 207));
}

TEST_F(Screenshot, RecorderWindowWhileRecording)
{
    auto card = std::make_shared<platform::NullSoundCard>();
    platform::ScopedDefaultOutput speaker{card};
    platform::ScopedDefaultInput microphone{card};
    ::setenv("TMPDIR", dir.c_str(), 1);
    Trcform recorder(nullptr, dir + "kaveno");
    operatorAnswers.files.push_back(dir + "hello.wav");
    recorder.BtStart->click();
    recorder.show();
    QApplication::processEvents();
    QDir().mkpath(KAVENO_SCREENSHOT_DIR);
    EXPECT_TRUE(recorder.grab().save(KAVENO_SCREENSHOT_DIR "/recorder-window.png"));
    recorder.BtStop->click();
    recorder.hide();
    ::unsetenv("TMPDIR");
}

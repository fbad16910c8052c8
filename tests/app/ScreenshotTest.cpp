// Writes pictures of the windows for a person to look at, and checks that the
// Chinese captions are drawn with a font that has their glyphs.
#include "tests/app/AppFixture.h"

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
    importNumbers("13800138000\r\n13900139000\r\n");
    form->Edit5->setText(QString::fromStdString(voiceFile));
    form->Edit3->setText("0");
    form->SpeedButton2->click();
    device->answer();
    loop.runUntilIdle();
    device->key('1');
    loop.runUntilIdle();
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

// Writes pictures of the windows for a person to look at, and checks that the
// Chinese captions are drawn with a font that has their glyphs.
#include "tests/app/AppFixture.h"

#include "platform/wave/NullSoundCard.h"
#include "platform/wave/WaveDevices.h"
#include "tools/bbskit.h"
#include "tools/cwHyperLink.h"
#include "tools/recorder.h"
#include "tools/uAboutBox.h"

#include <QDir>
#include <QFontInfo>
#include <QPixmap>
#include <QApplication>
#include <QRawFont>

#include <initializer_list>

// Fixture for the screenshot tests. Each test builds a window, writes its picture, and checks the
// fonts, positions and sizes the window uses.
class Screenshot : public AppFixture {
protected:
    // Puts the window on the screen, lets it lay itself out and writes its
    // picture as `file`.
    static void shoot(QWidget& window, const char* file)
    {
        window.show();
        // Events are processed after show so the layout is done before the window is grabbed.
        // mkpath makes the output directory when it is missing.
        QApplication::processEvents();
        QDir().mkpath(KAVENO_SCREENSHOT_DIR);
        EXPECT_TRUE(window.grab().save(QString(KAVENO_SCREENSHOT_DIR "/") + file)) << file;
    }

    // The font has a glyph for each of the characters.
    static void expectGlyphs(const QFont& font, std::initializer_list<char32_t> characters)
    {
        // The QFont as resolved to a real font file, so the check is on the glyphs that will
        // actually be drawn.
        const QRawFont raw = QRawFont::fromFont(font);
        for (const char32_t c : characters)
            EXPECT_TRUE(raw.supportsCharacter(c)) << "no glyph for U+" << std::hex << static_cast<unsigned>(c);
    }
};

TEST_F(Screenshot, MainWindow)
{
    makeForm();
    importNumbers("13800000010\r\n13800000054\r\n13800000021\r\n13800000088\r\n");
    form->Edit5->setText(QString::fromStdString(voiceFile));
    form->Edit3->setText("0,");
    form->SpeedButton2->click();
    // A non-empty entry answers and presses its first character, and an empty one fails the call.
    // So three rows (key 1, failed, key 2) come before the fourth call, which is left answered for
    // the picture.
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
    shoot(*form, "main-window.png");
    // Checks the characters of the main window's captions against the font it draws with.
    expectGlyphs(form->font(), {U'广', U'播', U'导', U'号'});
}

TEST_F(Screenshot, AboutWindow)
{
    TAboutBox about;
    shoot(about, "about-window.png");
    // The about box has a fixed size and title, and each control sits at a fixed place.
    EXPECT_EQ(about.size(), QSize(306, 207));
    EXPECT_EQ(about.windowTitle(), "Ostrel电话广播");
    expectGlyphs(about.cwHyperLink2->font(), {U'产', U'品', U'网', U'站'});
    struct Place {
        QWidget* control;
        QPoint at;
    };
    for (const Place& p :
         {Place{about.Panel1, {8, 8}}, Place{about.ProgramIcon, {8, 8}}, Place{about.ProductName, {152, 24}},
          Place{about.Label2, {144, 48}}, Place{about.cwHyperLink2, {8, 72}}, Place{about.cwHyperLink1, {8, 92}},
          Place{about.cwHyperLink3, {8, 114}}, Place{about.cwHyperLink5, {8, 136}},
          Place{about.SpeedButton1, {224, 112}}})
        EXPECT_EQ(p.control->pos(), p.at) << p.control->metaObject()->className();
    // Every link fits in the frame beside the close button or below it.
    for (TcwHyperLink* link : {about.cwHyperLink2, about.cwHyperLink1, about.cwHyperLink3, about.cwHyperLink5})
        EXPECT_LE(link->geometry().right(), link->y() < 112 ? 280 : 223) << link->Caption().toStdString();
    EXPECT_FALSE(about.OKButton->isVisible());
}

TEST_F(Screenshot, RecorderWindowWhileRecording)
{
    // One null sound card serves as both the default output and the default input, held only for
    // this test's scope.
    auto card = std::make_shared<platform::NullSoundCard>();
    platform::ScopedDefaultOutput speaker{card};
    platform::ScopedDefaultInput microphone{card};
    ::setenv("TMPDIR", dir.c_str(), 1);
    Trcform recorder(nullptr, dir + "kaveno");
    operatorAnswers.files.push_back(dir + "hello.wav");
    // The picture is taken while recording is running, and recording is stopped before the window
    // is hidden.
    recorder.BtStart->click();
    shoot(recorder, "recorder-window.png");
    recorder.BtStop->click();
    recorder.hide();
    ::unsetenv("TMPDIR");
}

TEST_F(Screenshot, GeneratorWindow)
{
    TbbsForm generator;
    // The fields get sample values so the picture shows a filled-in form.
    generator.Edit1->setText("1380000");
    generator.Edit2->setText("0");
    generator.Edit3->setText("9999");
    generator.Label2->setText("10000");
    shoot(generator, "generator.png");
    EXPECT_EQ(generator.size(), QSize(481, 238));
    EXPECT_EQ(generator.windowTitle(), "生成电话号码列表");
    expectGlyphs(generator.font(), {U'生', U'成', U'号', U'码'});
    struct Place {
        QWidget* control;
        QRect at;  // an empty size: only the place is fixed
    };
    for (const Place& p : {Place{generator.SpeedButton1, {160, 24, 161, 25}}, Place{generator.Label1, {16, 32, 0, 0}},
                           Place{generator.Label2, {72, 32, 0, 0}}, Place{generator.Label3, {48, 80, 0, 0}},
                           Place{generator.Label4, {160, 80, 0, 0}}, Place{generator.Label5, {248, 80, 0, 0}},
                           Place{generator.Label6, {368, 80, 0, 0}}, Place{generator.Edit1, {16, 104, 121, 20}},
                           Place{generator.Edit2, {152, 104, 73, 20}}, Place{generator.Edit3, {240, 104, 73, 20}},
                           Place{generator.Edit4, {328, 104, 129, 20}}}) {
        EXPECT_EQ(p.control->pos(), p.at.topLeft()) << p.control->objectName().toStdString();
        // A zero size marks a control whose size is not checked, only its place.
        if (!p.at.isEmpty()) {
            EXPECT_EQ(p.control->size(), p.at.size());
        }
    }
    // Tab goes through the four fields from left to right.
    const auto tabFrom = [](QWidget* w) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    EXPECT_EQ(tabFrom(generator.Edit1), generator.Edit2);
    EXPECT_EQ(tabFrom(generator.Edit2), generator.Edit3);
    EXPECT_EQ(tabFrom(generator.Edit3), generator.Edit4);
}

/*
 * Builds the device selection form from two line names and checks its title, its fixed size, the
 * read-only list with the first name chosen, and the places of the OK and Cancel buttons. It then
 * shows the form and saves a picture of it into the screenshot folder.
 */
#include "line/AdTSel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QPushButton>

TEST(DeviceSelection, DialogLayout)
{
    const auto form = MakeDeviceSelectionForm({"Simulated Voice Modem", "Second Modem"});
    EXPECT_EQ(form->windowTitle(), "Device Selection");
    EXPECT_EQ(form->size(), QSize(226, 75));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());  // fixed size
    const auto* list = form->findChild<QComboBox*>();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isEditable());
    EXPECT_EQ(list->geometry().topLeft(), QPoint(8, 8));
    EXPECT_EQ(list->width(), 209);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentText(), "Simulated Voice Modem");
    const auto buttons = form->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), "OK");
    EXPECT_EQ(buttons[0]->geometry(), QRect(56, 40, 75, 27));
    EXPECT_TRUE(buttons[0]->isDefault());
    EXPECT_EQ(buttons[1]->text(), "Cancel");
    EXPECT_EQ(buttons[1]->geometry(), QRect(140, 40, 75, 27));

    // Events are processed once after showing, so pending layout and painting happen before the
    // window is grabbed.
    form->show();
    QApplication::processEvents();
    QDir().mkpath(KAVENO_SCREENSHOT_DIR);
    EXPECT_TRUE(form->grab().save(KAVENO_SCREENSHOT_DIR "/device-selection.png"));
}

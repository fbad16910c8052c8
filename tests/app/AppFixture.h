// The main window on the virtual loop with a scripted line device and a
// scripted operator. Each test gets its own program folder.
#pragma once

#include "app/ResultList.h"
#include "app/StatusBar.h"
#include "app/Unit2.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/ui/Application.h"
#include "rtl/Timer.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/ScriptedTapiDevice.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include "app/ResultListView.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

class AppFixture : public ::testing::Test {
protected:
    platform::VirtualLoop loop;  // first: everything below runs on it
    ScriptedDialogs operatorAnswers;
    std::string dir;
    std::string voiceFile;
    std::unique_ptr<TForm1> form;
    ScriptedTapiDevice* device = nullptr;

    void SetUp() override
    {
        auto& app = platform::ui::application();
        app.reset();
        app.initialize();
        app.Title = "Ostrel电话广播 V2.6";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::string(std::getenv("KAVENO_TEST_DIR")) + "/" + info->test_suite_name() + "." + info->name() + "/";
        std::filesystem::create_directories(dir + "config");
        ::setenv("XDG_CONFIG_HOME", (dir + "config").c_str(), 1);  // settings files of this test only
        ::setenv("XDG_DATA_HOME", (dir + "data").c_str(), 1);  // and its journals
        voiceFile = dir + "prompt.wav";
        write(voiceFile, "RIFF");
    }

    void TearDown() override
    {
        form.reset();
        platform::ui::application().reset();
        // The next test, fixture or not, starts from the run's own folders.
        ::setenv("XDG_CONFIG_HOME", std::getenv("KAVENO_TEST_DIR"), 1);
        ::setenv("XDG_DATA_HOME", std::getenv("KAVENO_TEST_DIR"), 1);
    }

    void makeForm(const std::string& exeName = "kaveno")
    {
        form = std::make_unique<TForm1>(TForm1::Options{dir + exeName, [this](TComponent* owner) {
                                                            device = new ScriptedTapiDevice(owner);
                                                            return device;
                                                        }});
        platform::ui::application().MainForm = form.get();
    }

    static void write(const std::string& path, const std::string& data)
    {
        std::ofstream(path, std::ios::binary) << data;
    }

    // Imports a number file through the toolbar command.
    void importNumbers(const std::string& content, const std::string& name = "numbers.txt")
    {
        write(dir + name, content);
        operatorAnswers.files.push_back(dir + name);
        form->SpeedButton1->click();
    }

    // A form with a list and a voice file, broadcast started.
    void startBroadcast(const std::string& numbers, const std::string& prefix = "")
    {
        makeForm();
        importNumbers(numbers);
        form->Edit5->setText(QString::fromStdString(voiceFile));
        form->Edit3->setText(QString::fromStdString(prefix));
        form->SpeedButton2->click();
    }

    // What "导出未打" writes now.
    std::string exportUndialled()
    {
        const std::string path = dir + "undialled-" + std::to_string(++m_exports) + ".txt";
        const auto asked = operatorAnswers.fileRequests.size();
        operatorAnswers.files.push_back(path);
        form->SpeedButton6->click();
        if (operatorAnswers.fileRequests.size() == asked)  // nothing to export: no dialog
            operatorAnswers.files.pop_back();
        return fileContents(path);
    }

    std::string panel(int i) const { return form->StatusBar1->PanelText(i).toStdString(); }
    int rowCount() const { return form->ListModel->rowCount(); }
    const ResultRow& row(int i) const { return form->ListModel->rows().at(static_cast<std::size_t>(i)); }
    bool idleButtons() const
    {
        return form->SpeedButton1->isEnabled() && form->SpeedButton2->isEnabled() && !form->SpeedButton3->isEnabled();
    }
    bool runningButtons() const
    {
        return !form->SpeedButton1->isEnabled() && !form->SpeedButton2->isEnabled() && form->SpeedButton3->isEnabled();
    }
    // The callee answers, hears the whole prompt and presses nothing.
    void answerAndListen()
    {
        device->answer();
        loop.runUntilIdle();
        device->promptEnds();
        loop.runUntilIdle();
    }

private:
    int m_exports = 0;
};

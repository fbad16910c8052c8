// Test entry: Qt runs offscreen unless told otherwise, and every test gets a
// fresh per-user configuration and data folder so no test touches the
// operator's files. The folder is removed when the run ends.
#include <gtest/gtest.h>

#include "platform/loop/VirtualLoop.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/kaveno-test-XXXXXX";
    if (!::mkdtemp(scratch.data())) {
        std::perror("kaveno tests: no scratch folder");
        return 2;
    }
    ::setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
    ::setenv("XDG_DATA_HOME", scratch.c_str(), 1);
    ::setenv("KAVENO_TEST_DIR", scratch.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    platform::ui::setModalDialogsAllowed(false);  // no test ever waits in a modal window
    // A test that leaves timers, targets, messages or watches behind fails,
    // naming where each was made.
    platform::VirtualLoop::setLeftoverHandler([](const std::vector<std::string>& left) {
        std::string report;
        for (const auto& line : left)
            report += "\n  " + line;
        ADD_FAILURE() << "left on the loop when the test ended:" << report;
    });
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return result;
}

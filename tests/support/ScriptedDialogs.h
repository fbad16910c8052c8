// Stands in for the operator: answers message boxes, input boxes and file
// dialogs from a script and keeps what was shown. Installed for its lifetime.
#pragma once

#include "platform/ui/Dialogs.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

struct ShownBox {
    std::string text, caption;
    platform::ui::MsgIcon icon;
};

class ScriptedDialogs : public platform::ui::DialogProvider {
public:
    ScriptedDialogs() { platform::ui::setDialogProvider(this); }
    ~ScriptedDialogs() override { platform::ui::setDialogProvider(nullptr); }

    // Answers, used in order; a missing answer cancels.
    std::deque<int> boxAnswers;
    std::deque<std::optional<std::string>> inputs;  // nullopt: cancel
    std::deque<std::optional<std::string>> files;  // nullopt: cancel

    std::vector<ShownBox> boxes;
    std::vector<std::pair<std::string, std::string>> inputRequests;  // caption, prompt
    std::vector<platform::ui::FileDialogRequest> fileRequests;

    int messageBox(const std::string& text, const std::string& caption, platform::ui::MsgIcon icon,
                   platform::ui::MsgButtons) override
    {
        boxes.push_back({text, caption, icon});
        if (boxAnswers.empty())
            return platform::ui::IDOK;
        const int a = boxAnswers.front();
        boxAnswers.pop_front();
        return a;
    }
    bool inputQuery(const std::string& caption, const std::string& prompt, std::string& value) override
    {
        inputRequests.emplace_back(caption, prompt);
        return takeAnswer(inputs, value);
    }
    bool fileDialog(const platform::ui::FileDialogRequest& request, std::string& path) override
    {
        fileRequests.push_back(request);
        return takeAnswer(files, path);
    }

    std::string lastBox() const { return boxes.empty() ? std::string() : boxes.back().text; }

private:
    // The next answer of `answers` into `value`; false (cancel) when it is
    // nullopt or there is none left.
    static bool takeAnswer(std::deque<std::optional<std::string>>& answers, std::string& value)
    {
        if (answers.empty())
            return false;
        const std::optional<std::string> answer = answers.front();
        answers.pop_front();
        if (!answer)
            return false;
        value = *answer;
        return true;
    }
};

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
    std::deque<std::optional<std::string>> files;   // nullopt: cancel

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
        if (inputs.empty() || !inputs.front()) {
            if (!inputs.empty())
                inputs.pop_front();
            return false;
        }
        value = *inputs.front();
        inputs.pop_front();
        return true;
    }
    bool fileDialog(const platform::ui::FileDialogRequest& request, std::string& path) override
    {
        fileRequests.push_back(request);
        if (files.empty() || !files.front()) {
            if (!files.empty())
                files.pop_front();
            return false;
        }
        path = *files.front();
        files.pop_front();
        return true;
    }

    std::string lastBox() const { return boxes.empty() ? std::string() : boxes.back().text; }
};

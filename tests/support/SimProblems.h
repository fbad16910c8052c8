// The telephony service's problem list as one text, one problem a line: for
// checks on what the service reported and for failure messages.
#pragma once

#include "platform/tapi/SimControl.h"

#include <string>

inline std::string simProblems()
{
    std::string all;
    for (std::uint32_t i = 0; i < tapiSimProblemCount(); ++i)
        all += std::string(tapiSimProblem(i)) + "\n";
    return all;
}

// The base of the line-device component family and its shared constants.
#pragma once

#include "rtl/Component.h"

#include <string>

inline constexpr const char* ApdVersionStr = "v4.05";

class TApdBaseComponent : public TComponent {
public:
    using TComponent::TComponent;
    // Read-only: writing it does nothing.
    std::string Version() const { return ApdVersionStr; }
    void SetVersion(const std::string&) {}
};

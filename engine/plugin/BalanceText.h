#pragma once
// The balance text of a pan value 0..1: "L", "C", "R", else "%02d:%02d" of the left and right
// shares in percent (the instrument's and the layers' Pan show it as the plug-in shell does).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace Krv {

inline std::string formatBalance(float value)
{
    const double scaled = static_cast<double>(value) * 100.0;
    const int a = std::isfinite(scaled) ? static_cast<int>(std::clamp(scaled, -1.0e6, 1.0e6)) : 0;
    if (a == 0)
        return "L";
    if (a == 50)
        return "C";
    if (a == 100)
        return "R";
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", 100 - a, a);
    return text;
}

} // namespace Krv

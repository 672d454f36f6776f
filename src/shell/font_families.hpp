#pragma once
// Which named font families of a CSS font stack the page's engine can draw with on this machine.

#include <string>
#include <vector>

namespace caldora {

// The names of `families` (in their order) that the engine would use: a generic family (serif,
// sans-serif, monospace, ...), a family installed here, or one the font configuration binds
// strongly to an installed family (a metric-compatible stand-in, as for Arial). The others are
// skipped by the engine anyway, after a font lookup each, for every size and weight the page uses.
std::vector<std::string> usable_font_families(std::vector<std::string> const& families);

} // namespace caldora

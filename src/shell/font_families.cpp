#include "shell/font_families.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <string_view>

namespace caldora {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool generic(std::string const& name)
{
    static constexpr std::array<std::string_view, 13> kGeneric { "serif", "sans-serif", "monospace", "cursive", "fantasy",
        "system-ui", "ui-serif", "ui-sans-serif", "ui-monospace", "ui-rounded", "math", "emoji", "fangsong" };
    auto const l = lower(name);
    // Prefixed names (-webkit-body, -apple-system...) may be keywords of the engine: kept as given.
    return std::find(kGeneric.begin(), kGeneric.end(), l) != kGeneric.end() || l.starts_with("-");
}

// The requested family and the families the configuration binds to it strongly, as the engine
// takes them: the family list after substitution, up to its last strong binding (weak ones after
// it are fallbacks the engine does not draw a named family with). Kept on the generous side: a
// name kept needlessly costs a lookup, a name dropped wrongly would change the text's face.
std::vector<std::string> strong_aliases(FcPattern* pattern)
{
    std::vector<std::string> names;
    std::size_t strong = 0;
    FcValue value;
    FcValueBinding binding;
    for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
        names.push_back(value.type == FcTypeString ? lower(reinterpret_cast<char const*>(value.u.s)) : std::string());
        if (binding == FcValueBindingStrong)
            strong = names.size();
    }
    names.resize(strong);
    return names;
}

bool installed_or_stood_in(std::string const& name)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    auto const aliases = strong_aliases(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    bool found = false;
    if (match) {
        FcChar8* family = nullptr;
        // A font answers to every family name it carries (its names in other languages too).
        for (int i = 0; !found && FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i)
            found = std::find(aliases.begin(), aliases.end(), lower(reinterpret_cast<char const*>(family))) != aliases.end();
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return found;
}

} // namespace

std::vector<std::string> usable_font_families(std::vector<std::string> const& families)
{
    // The configuration is shared by the process; its first use loads it.
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::vector<std::string> out;
    for (auto const& name : families) {
        if (name.empty())
            continue;
        if (generic(name) || installed_or_stood_in(name))
            out.push_back(name);
    }
    return out;
}

} // namespace caldora

#include "shell/navigation_policy.hpp"

#include <string>

namespace caldora {

namespace {

// "about:blank" and "about:srcdoc", with or without a fragment or query.
bool blank_or_srcdoc(std::string_view uri)
{
    for (std::string_view page : { std::string_view("about:blank"), std::string_view("about:srcdoc") })
        if (uri.starts_with(page) && (uri.size() == page.size() || uri[page.size()] == '#' || uri[page.size()] == '?'))
            return true;
    return false;
}

// Frames the application's own pages make: their documents carry the application's origin (srcdoc
// and about:blank inherit it, a blob URL names it) or none at all (data:).
bool own_frame(std::string_view uri, std::string_view app_origin, std::string_view page_origin)
{
    if (blank_or_srcdoc(uri) || uri.starts_with("data:"))
        return true;
    if (!uri.starts_with("blob:"))
        return false;
    std::string_view const inner = uri.substr(5);
    return has_origin(inner, app_origin) || has_origin(inner, page_origin);
}

} // namespace

bool has_origin(std::string_view uri, std::string_view origin)
{
    return !origin.empty() && uri.starts_with(origin)
        && (uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

bool external_link(std::string_view uri)
{
    return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:") || uri.starts_with("tel:");
}

NavigationVerdict navigation_verdict(NavigationRequest const& request, std::string_view app_origin, std::string_view page_origin)
{
    std::string_view const uri = request.uri;
    if (!request.new_window) {
        if (has_origin(uri, app_origin) || has_origin(uri, page_origin) || own_frame(uri, app_origin, page_origin))
            return NavigationVerdict::Allow;
    }
    // Only a link the writer clicked (or a window opened from the writer's click) reaches the
    // system's handler; a page cannot send the writer anywhere by itself, and a form never leaves
    // (its fields would go with it).
    bool const clicked = request.user_gesture
        && (request.kind == NavigationKind::LinkClicked || (request.new_window && request.kind == NavigationKind::Other));
    if (clicked && external_link(uri))
        return NavigationVerdict::OpenExternally;
    return NavigationVerdict::Drop;
}

} // namespace caldora

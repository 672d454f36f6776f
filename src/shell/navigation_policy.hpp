#pragma once
// What the shell does with a navigation the engine asks about (its "decide-policy"), decided from
// the address, how the navigation started and whether it wants a new window. Window-free, so the
// whole table is tested without a web view.

#include <string_view>

namespace caldora {

// How a navigation started (the engine's navigation types).
enum class NavigationKind {
    LinkClicked,
    FormSubmitted,
    BackForward,
    Reload,
    FormResubmitted,
    Other, // a load started by script (location, meta refresh, window.open) or by the shell itself
};

struct NavigationRequest {
    std::string_view uri;
    NavigationKind kind = NavigationKind::Other;
    bool new_window = false;   // window.open, target="_blank"
    bool user_gesture = false; // started by the writer's own click or key
};

enum class NavigationVerdict {
    Allow,          // loads in the web view
    OpenExternally, // refused here; the system's handler opens it (the writer clicked a link)
    Drop,           // refused, and nothing else happens
};

// `app_origin` is the application's scheme origin ("caldora://app"), `page_origin` the origin its
// pages come from (the same, or the development server in a development build).
//
// Only application pages load in the web view. The engine does not tell the main frame from a
// sub-frame here, so the rule is the same for both: frames the application makes itself (srcdoc,
// about:blank, data: and blob: URLs of the application's own origin) load, as does any page of the
// application; a new window never opens in the view. A link (or a new window) to http(s), mailto or
// tel that the writer clicked goes to the system's handler; everything else (a form sent to another
// origin, a location set by script, a meta refresh, a history step, a remote frame, file:) is
// dropped before any request is made.
NavigationVerdict navigation_verdict(NavigationRequest const& request, std::string_view app_origin, std::string_view page_origin);

// Whether `uri` is a page of `origin` ("caldora://app" holds "caldora://app/x", not "caldora://appx").
bool has_origin(std::string_view uri, std::string_view origin);

// Whether the system's handler may be asked to open `uri` (http, https, mailto, tel).
bool external_link(std::string_view uri);

} // namespace caldora

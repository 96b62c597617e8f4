// What the page in a window may call besides the program's own commands.
#pragma once

#include <span>
#include <string_view>

namespace tallyfin::shell {

// One platform call that a window is granted: plugin and command names as
// the page's bridge sends them.
struct Grant {
    std::string_view plugin;
    std::string_view command;
};

// The window that holds every grant; no other window holds any.
inline constexpr std::string_view kMainWindow = "main";

// The grants of the window "main", group by group.
std::span<const Grant> main_window_grants();

// True when the page in `window` may make the platform call. Everything
// outside the grants is refused; nothing is denied explicitly.
bool is_call_granted(std::string_view window, std::string_view plugin, std::string_view command);

// The opener may hand only these address kinds to the system's handler.
bool is_openable_url(std::string_view url);

}  // namespace tallyfin::shell

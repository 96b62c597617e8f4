// What the program says about the operating system's paths and errors.
//
// The system reads a path only up to its first NUL character, so a path
// that holds one would name another file than the one asked for; such a
// path is refused instead.
#pragma once

#include <string>
#include <string_view>

#include "report/result.hpp"

namespace tallyfin {

// The system's text for an error number: "{message} (os error {code})".
std::string os_error_text(int code);

inline bool path_has_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// Refuses a path that holds a NUL character with
// "The path {path} cannot be used: it holds a NUL character.", each NUL
// written as \0 so that the text shows where it is.
Status refuse_nul_in_path(std::string_view path);

}  // namespace tallyfin

#include "report/os_text.hpp"

#include <cstring>

namespace tallyfin {

namespace {

// strerror_r comes in two forms (XSI returns int, GNU returns the text);
// these overloads take either.
[[maybe_unused]] const char* strerror_result(int rc, const char* buf) {
    return rc == 0 ? buf : "Unknown error";
}
[[maybe_unused]] const char* strerror_result(const char* text, const char* /*buf*/) {
    return text;
}

}  // namespace

std::string os_error_text(int code) {
    char buf[256] = {};
    const char* message = strerror_result(strerror_r(code, buf, sizeof buf), buf);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

Status refuse_nul_in_path(std::string_view path) {
    if (!path_has_nul(path)) {
        return {};
    }
    std::string shown;
    shown.reserve(path.size() + 2);
    for (char c : path) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    return make_error("The path " + shown + " cannot be used: it holds a NUL character.");
}

}  // namespace tallyfin

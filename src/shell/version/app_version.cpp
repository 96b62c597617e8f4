// The program's version, compiled into each executable from the build's
// TALLYFIN_APP_VERSION.
#include "shell/config/context.hpp"

#ifndef TALLYFIN_APP_VERSION
#error "TALLYFIN_APP_VERSION must name the program's version"
#endif

namespace tallyfin::shell {

const char* app_version() {
    return TALLYFIN_APP_VERSION;
}

}  // namespace tallyfin::shell

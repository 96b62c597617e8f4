/*
 * Resolves the running program's path once, by reading the /proc/self/exe link, and keeps it for
 * later calls; if the read fails the path is empty.
 */
#include "shell/updates/program_path.hpp"

#include <limits.h>
#include <unistd.h>

namespace tallyfin::shell {

const std::string& running_program_path() {
    static const std::string path = [] {
        char buffer[PATH_MAX];
        ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
    }();
    return path;
}

}  // namespace tallyfin::shell

#include "commands/write_text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tallyfin {

namespace {

Error write_error(const std::string& path, int code) {
    return make_error("Could not write " + path + ": " + os_error_text(code));
}

}  // namespace

Status write_text_file(const std::string& path, const std::string& contents) {
    // A NUL inside the path would cut it short and write some other file.
    if (path_has_nul(path)) {
        return write_error(path, EINVAL);
    }
    std::string buffer;
    buffer.reserve(3 + contents.size());
    buffer.append("\xef\xbb\xbf", 3);
    buffer.append(contents);

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return write_error(path, errno);
    }
    const char* data = buffer.data();
    std::size_t left = buffer.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int code = errno;
            ::close(fd);
            return write_error(path, code);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // A failed close can be the first report of a failed write (e.g. on a
    // network file system): it is a failure to write the file.
    if (::close(fd) != 0 && errno != EINTR) {
        return write_error(path, errno);
    }
    return Status();
}

}  // namespace tallyfin

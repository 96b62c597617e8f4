/*
 * Opens report paths only when they are regular files and reads them whole, turning every other
 * outcome into a text for the user. open_regular_file checks the path with stat before opening and
 * checks the descriptor again with fstat. The OpenFile it returns carries the fstat result, which
 * read_whole_file uses as the expected size. Reads go in blocks, each preceded by a look at the
 * stop flag.
 */
#include "reading/regular_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "reading/stop_reading.hpp"
#include "report/os_text.hpp"

namespace tallyfin {

namespace {

// What a file of this mode is, for a text that names it; empty for a
// regular file.
std::string kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return {};
    }
    if (S_ISDIR(mode)) {
        return "folder";
    }
    if (S_ISFIFO(mode)) {
        return "named pipe";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "device";
    }
    if (S_ISSOCK(mode)) {
        return "socket";
    }
    return "special file";
}

// Read at most this much at a time, so that the stop flag is looked at
// often enough even for a large file.
constexpr std::size_t kReadBlock = std::size_t{16} << 20;

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        // The exchange leaves the source at -1, so its destructor does not close the descriptor
        // now owned here.
        fd_ = std::exchange(other.fd_, -1);
        info_ = other.info_;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string not_a_file_text(const std::string& path, const std::string& kind) {
    return "The path " + path + " is a " + kind + ", not a file the program can read.";
}

std::string not_a_file_reason(const std::string& kind) {
    return "it is a " + kind + ", not a file the program can read.";
}

std::string not_a_file_kind(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return kind_of(info.st_mode);
}

std::string file_changed_text(const std::string& path) {
    return "The file " + path +
           " changed while it was being read. Try again once the program writing it is done.";
}

Result<OpenFile> open_regular_file(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return make_error(os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return make_error(not_a_file_text(path, kind_of(info.st_mode)));
    }
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of child programs.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return make_error(os_error_text(errno));
    }
    // Wrapping the descriptor first means the early returns below close it through ~OpenFile.
    OpenFile file(fd, info);
    if (::fstat(fd, &info) != 0) {
        return make_error(os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return make_error(not_a_file_text(path, kind_of(info.st_mode)));
    }
    // release moves the descriptor into a fresh OpenFile that holds the fstat result, so info()
    // describes what was actually opened rather than the earlier stat.
    return OpenFile(file.release(), info);
}

Result<std::string> read_whole_file(const OpenFile& file, const std::string& path) {
    // A negative st_size is treated as 0.
    const auto expected = static_cast<std::size_t>(std::max<off_t>(file.info().st_size, 0));
    // One byte more than the file had, so that a file that grew shows it.
    std::string text(expected + 1, '\0');
    std::size_t size = 0;
    // The buffer caps the loop at one byte past the expected size. For a 100-byte file a 101-byte
    // buffer is used, and reading a 101st byte leaves size at 101, which fails the check below.
    while (size < text.size()) {
        if (reading_stopped()) {
            return make_error(kReadingStoppedText);
        }
        const std::size_t want = std::min(text.size() - size, kReadBlock);
        const ssize_t n = ::read(file.fd(), text.data() + size, want);
        if (n < 0) {
            // An interrupted read is retried, and the stop flag is checked again before it.
            if (errno == EINTR) {
                continue;
            }
            return make_error(os_error_text(errno));
        }
        // End of file before the expected size, e.g. 80 of 100 bytes, also fails below as a
        // changed file.
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    if (size != expected) {
        return make_error(file_changed_text(path));
    }
    text.resize(size);
    return text;
}

}  // namespace tallyfin

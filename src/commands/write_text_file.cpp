#include "commands/write_text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>

namespace tallyfin {

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// How many symbolic links are followed to the file they name, as the system
// follows them before it answers ELOOP.
constexpr int kMaxLinks = 40;

Error write_error(const std::string& path, int code) {
    return make_error("Could not write " + path + ": " + os_error_text(code));
}

// The folder part of a path ("." for a bare name) and its last part.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the export replaces: the path, or the file its links name.
struct Target {
    std::string path;
    bool exists = false;
    struct stat status = {};
};

// Follows the links of `path` to the file they name, which need not exist
// yet (a link to a new file makes that file, as opening through it would).
// Answers 0, or the error number of the failure.
int find_target(std::string path, Target& target) {
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat status = {};
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                return errno;
            }
            target = Target{std::move(path), false, {}};
            return 0;
        }
        if (!S_ISLNK(status.st_mode)) {
            target = Target{std::move(path), true, status};
            return 0;
        }
        std::string link(static_cast<std::size_t>(status.st_size) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
            if (n < 0) {
                return errno;
            }
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);  // the link changed meanwhile
        }
        path = !link.empty() && link[0] == '/' ? link : folder_of(path) + "/" + link;
    }
    return ELOOP;
}

// Creates a hidden temporary file beside `target` that no other file holds,
// with `mode` (less the umask). Answers the descriptor, or -1 with errno set.
int create_temporary(const std::string& target, mode_t mode, std::string& temporary) {
    // Cut so that the temporary name stays within the system's 255 bytes.
    const std::string stem = "/." + name_of(target).substr(0, 200) + ".";
    const std::string folder = folder_of(target);
    constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(8, 'x');
        for (char& c : suffix) {
            c = kLetters[pick() % kLetters.size()];
        }
        temporary = folder + stem + suffix + ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Writes every byte; answers 0 or the error number.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Fills the temporary file and makes it durable; answers 0 or the error
// number. Closes `fd` in every case.
int fill(int fd, const std::string& contents, const Target& target) {
    int code = write_all(fd, kByteOrderMark);
    if (code == 0) {
        code = write_all(fd, contents);
    }
    // The rename must not make visible a file whose bytes are still only in
    // memory: a full disk may first show itself here.
    if (code == 0 && ::fsync(fd) != 0 && errno != EINVAL) {
        code = errno;
    }
    // The temporary file was made private; a replaced file's bits come back.
    // Where the file system cannot keep them, it stays private.
    if (code == 0 && target.exists) {
        (void)::fchmod(fd, target.status.st_mode & 07777);
    }
    // A failed close can be the first report of a failed write (e.g. on a
    // network file system).
    if (::close(fd) != 0 && errno != EINTR && code == 0) {
        code = errno;
    }
    return code;
}

// Makes the rename itself durable; a folder that cannot be flushed still
// holds the new file.
void flush_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

Status write_text_file(const std::string& path, const std::string& contents) {
    // A NUL inside the path would cut it short and write some other file.
    if (Status usable = refuse_nul_in_path(path); !usable) {
        return usable;
    }
    Target target;
    if (const int code = find_target(path, target); code != 0) {
        return write_error(path, code);
    }
    if (target.exists) {
        // Only a regular file is replaced: a pipe would hold the export (and
        // every command behind it) until something read it, and a device or
        // a folder is no place for it.
        if (!S_ISREG(target.status.st_mode)) {
            return write_error(path, S_ISDIR(target.status.st_mode) ? EISDIR : ENOTSUP);
        }
        // A file the seller made read-only stays as it is.
        if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
            return write_error(path, errno);
        }
    }
    std::string temporary;
    const int fd = create_temporary(target.path, target.exists ? 0600 : 0666, temporary);
    if (fd < 0) {
        return write_error(path, errno);
    }
    int code = fill(fd, contents, target);
    if (code == 0 && ::rename(temporary.c_str(), target.path.c_str()) != 0) {
        code = errno;
    }
    if (code != 0) {
        ::unlink(temporary.c_str());
        return write_error(path, code);
    }
    flush_folder(folder_of(target.path));
    return Status();
}

}  // namespace tallyfin

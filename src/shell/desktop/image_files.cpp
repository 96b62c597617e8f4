#include "shell/desktop/image_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "report/os_text.hpp"

namespace tallyfin::shell {

namespace {

bool starts_with(std::string_view bytes, std::string_view magic) {
    return bytes.substr(0, magic.size()) == magic;
}

Error unreadable(const std::string& path, const std::string& why) {
    return make_error("Could not read the image " + path + ": " + why);
}

Error not_a_file(const std::string& path) {
    return unreadable(path, "it is a folder, a device or a pipe, not a file.");
}

Error too_big(const std::string& path) {
    return unreadable(path, "the file is larger than 64 MiB.");
}

}  // namespace

Result<std::string> read_image_file(const std::string& path) {
    if (Status usable = refuse_nul_in_path(path); !usable) {
        return usable.take_error();
    }
    // Looked at before it is opened, so that no device is ever opened; the
    // open does not wait for a pipe's writer, and what was opened is looked
    // at again, in case the path changed in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return unreadable(path, os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return not_a_file(path);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return unreadable(path, os_error_text(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &info) != 0) {
        return unreadable(path, os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return not_a_file(path);
    }
    if (info.st_size > static_cast<off_t>(kMaxImageFileBytes)) {
        return too_big(path);
    }
    // Read to its end, which may come before or after the size it had: a
    // file that grows past the cap meanwhile is refused all the same.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (bytes.size() > kMaxImageFileBytes) {
                return too_big(path);
            }
            bytes.resize(std::min(bytes.size() * 2, kMaxImageFileBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unreadable(path, os_error_text(errno));
        }
        if (n == 0) {
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    return bytes;
}

std::string image_too_large_text(long long max_pixels) {
    constexpr long long kMegapixel = 1024 * 1024;
    std::string bound = max_pixels % kMegapixel == 0
                            ? std::to_string(max_pixels / kMegapixel) + " megapixels"
                            : std::to_string(max_pixels) + " pixels";
    return "The image is too large: an image may have at most " + bound + " (width x height).";
}

Result<Image> read_image(Platform& platform, std::string_view bytes) {
    if (!starts_with(bytes, "\x89PNG\r\n\x1a\n") && !starts_with(bytes, "\xff\xd8\xff") &&
        !starts_with(bytes, std::string_view("\0\0\1\0", 4))) {
        return make_error("The image is not a PNG, JPEG or ICO image.");
    }
    Result<Image> image = platform.decode_image(bytes);
    if (!image) {
        return image;
    }
    if (static_cast<long long>(image->width) * image->height > kMaxImagePixels) {
        return make_error(image_too_large_text());
    }
    return image;
}

ImageFileReader::ImageFileReader() = default;

ImageFileReader::~ImageFileReader() {
    gone_->store(true);
}

void ImageFileReader::read(Platform& platform, std::vector<std::string> paths,
                           std::function<void(Result<LoadedImages>)> done) {
    if (!queue_) {
        queue_ = std::make_unique<SerialQueue>();
    }
    PostToMain post = platform.main_thread_poster();
    ++*waiting_;
    queue_->post([&platform, post = std::move(post), gone = gone_, waiting = waiting_,
                  paths = std::move(paths), done = std::move(done)]() mutable {
        if (gone->load()) {
            return;
        }
        auto loaded = std::make_shared<Result<LoadedImages>>(LoadedImages{});
        for (const std::string& path : paths) {
            if ((*loaded)->count(path) != 0) {
                continue;
            }
            Result<std::string> bytes = read_image_file(path);
            Result<Image> image = bytes ? read_image(platform, *bytes) : bytes.take_error();
            if (!image) {
                *loaded = image.take_error();
                break;
            }
            (*loaded)->emplace(path, std::make_shared<Image>(std::move(*image)));
        }
        post([gone, waiting, loaded, done = std::move(done)]() mutable {
            if (!gone->load()) {
                --*waiting;
                done(std::move(*loaded));
            }
        });
    });
}

}  // namespace tallyfin::shell

/*
 * Reads image files under strict checks, tells PNG, JPEG and ICO apart by their first bytes, and
 * takes an image's width and height from its header. Before decoding, `read_image` checks the
 * pixel cap and reserves room in the budget. `ImageLoader` runs reads and decodes one after
 * another on a lazily made serial queue, then posts each result back to the main thread. A shared
 * `gone` flag stops queued or finished work from touching a loader that no longer exists, and a
 * shared counter on the main thread tracks loads not yet answered.
 */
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

// Every read failure shares the form "Could not read the image {path}: {why}".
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
    // This is checked before any system call, since a NUL would make `c_str()` name a shorter path
    // than the one given.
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
    // O_NOCTTY keeps a terminal from becoming the controlling terminal, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return unreadable(path, os_error_text(errno));
    }
    // From here on, the destructor closes the descriptor on every return path.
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
    // A file of exactly kMaxImageFileBytes is still accepted.
    if (info.st_size > static_cast<off_t>(kMaxImageFileBytes)) {
        return too_big(path);
    }
    // Read to its end, which may come before or after the size it had: a
    // file that grows past the cap meanwhile is refused all the same.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    // The buffer holds one byte more than the stated size, so a file that has not changed ends
    // with a read of 0 without any resize. For example, a 1000-byte file fills a buffer of 1001
    // with 1000 bytes, and the next read returns 0.
    std::size_t have = 0;
    for (;;) {
        // Growth doubles the buffer but never goes past cap + 1. When that buffer is full, the
        // file holds more than the cap, and it is refused. A file reporting size 0 starts at 1
        // byte and grows 2, 4, 8, and so on.
        if (have == bytes.size()) {
            if (bytes.size() > kMaxImageFileBytes) {
                return too_big(path);
            }
            bytes.resize(std::min(bytes.size() * 2, kMaxImageFileBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            // A read cut short by a signal is retried, not reported.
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
    // This drops the unused tail, including the extra byte.
    bytes.resize(have);
    return bytes;
}

// A bound made of whole megapixels (1024 * 1024 pixels each) is written in megapixels. For
// example, 64 * 1024 * 1024 gives "64 megapixels", while 1000000 gives "1000000 pixels".
std::string image_too_large_text(long long max_pixels) {
    constexpr long long kMegapixel = 1024 * 1024;
    std::string bound = max_pixels % kMegapixel == 0
                            ? std::to_string(max_pixels / kMegapixel) + " megapixels"
                            : std::to_string(max_pixels) + " pixels";
    return "The image is too large: an image may have at most " + bound + " (width x height).";
}

// `substr` clamps to the input, so bytes shorter than a signature simply fail to match.
ImageFormat image_format(std::string_view bytes) {
    auto starts = [bytes](std::string_view magic) {
        return bytes.substr(0, magic.size()) == magic;
    };
    if (starts("\x89PNG\r\n\x1a\n")) {
        return ImageFormat::png;
    }
    if (starts("\xff\xd8\xff")) {
        return ImageFormat::jpeg;
    }
    // The length of 4 is given explicitly because the literal holds NUL bytes, which a length
    // taken from the literal would cut off.
    if (starts(std::string_view("\0\0\1\0", 4))) {
        return ImageFormat::ico;
    }
    return ImageFormat::other;
}

namespace {

Error damaged_header() {
    return make_error("The image cannot be read: its header is cut short or damaged.");
}

// The byte is made unsigned so that shifts do not sign-extend. No bounds are checked here, so
// every caller must check the length first.
unsigned char byte_at(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

// For example, the bytes 00 00 01 00 give 256.
std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
    return std::uint32_t{byte_at(bytes, at)} << 24 | std::uint32_t{byte_at(bytes, at + 1)} << 16 |
           std::uint32_t{byte_at(bytes, at + 2)} << 8 | std::uint32_t{byte_at(bytes, at + 3)};
}

std::uint32_t big_endian16(std::string_view bytes, std::size_t at) {
    return std::uint32_t{byte_at(bytes, at)} << 8 | std::uint32_t{byte_at(bytes, at + 1)};
}

std::uint32_t little_endian32(std::string_view bytes, std::size_t at) {
    return std::uint32_t{byte_at(bytes, at)} | std::uint32_t{byte_at(bytes, at + 1)} << 8 |
           std::uint32_t{byte_at(bytes, at + 2)} << 16 |
           std::uint32_t{byte_at(bytes, at + 3)} << 24;
}

// The IHDR chunk comes first, right after the signature.
Result<ImageSize> png_size(std::string_view bytes) {
    // The 8-byte signature and the chunk's 4-byte length put the type at 12, the width at 16 and
    // the height at 20, so at least 24 bytes are needed.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") {
        return damaged_header();
    }
    return ImageSize{big_endian32(bytes, 16), big_endian32(bytes, 20)};
}

// The first frame header (SOF0 to SOF15, but for DHT, JPG and DAC), found
// by walking the segments from the start of the image.
Result<ImageSize> jpeg_size(std::string_view bytes) {
    // The walk starts past the 2-byte start marker, and each segment must begin with 0xff.
    std::size_t at = 2;
    for (;;) {
        if (at >= bytes.size() || byte_at(bytes, at) != 0xff) {
            return damaged_header();
        }
        while (at < bytes.size() && byte_at(bytes, at) == 0xff) {
            ++at;  // fill bytes before a marker
        }
        if (at >= bytes.size()) {
            return damaged_header();
        }
        const unsigned char marker = byte_at(bytes, at++);
        // These markers carry no length field, so the walk goes straight on to the next marker.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            continue;  // markers without a segment
        }
        // The `at + 2` check makes sure the 2-byte length can be read.
        if (marker == 0xd9 || marker == 0xda || at + 2 > bytes.size()) {
            return damaged_header();  // the image ends or its data starts: no frame header
        }
        const std::size_t length = big_endian16(bytes, at);
        // The length counts its own two bytes, so a smaller value would not move past the segment.
        if (length < 2) {
            return damaged_header();
        }
        // After the length come a precision byte, the height at +3 and the width at +5, so 7 bytes
        // from `at` are needed.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
            marker != 0xcc) {
            if (length < 7 || at + 7 > bytes.size()) {
                return damaged_header();
            }
            return ImageSize{big_endian16(bytes, at + 5), big_endian16(bytes, at + 3)};
        }
        // This skips the length field and its payload, and the next pass demands 0xff there.
        at += length;
    }
}

// Every picture of the icon, each by its own header (a PNG's IHDR, or the
// bitmap header, whose height counts the mask too), and the directory's
// own sizes; the largest counts.
Result<ImageSize> ico_size(std::string_view bytes) {
    // The directory's 6-byte header holds a little-endian count at bytes 4 and 5, and each entry
    // is 16 bytes long. For example, a count of 2 needs at least 38 bytes.
    if (bytes.size() < 6) {
        return damaged_header();
    }
    const std::size_t count = byte_at(bytes, 4) | std::size_t{byte_at(bytes, 5)} << 8;
    if (count == 0 || bytes.size() < 6 + 16 * count) {
        return damaged_header();
    }
    // Because of `>=`, a later picture of equal pixel count replaces the earlier one. `largest`
    // starts at 0 x 0, so any entry counts.
    ImageSize largest;
    auto count_in = [&largest](ImageSize size) {
        if (size.pixels() >= largest.pixels()) {
            largest = size;
        }
    };
    for (std::size_t entry = 6; entry < 6 + 16 * count; entry += 16) {
        // A width or height byte of 0 stands for 256.
        const std::uint32_t listed_width = byte_at(bytes, entry) == 0 ? 256 : byte_at(bytes, entry);
        const std::uint32_t listed_height =
            byte_at(bytes, entry + 1) == 0 ? 256 : byte_at(bytes, entry + 1);
        count_in(ImageSize{listed_width, listed_height});
        // The picture's offset sits at entry + 12 and must fall inside the data. The picture is
        // then read to the end of the data, not limited by the entry's own size.
        const std::size_t offset = little_endian32(bytes, entry + 12);
        if (offset >= bytes.size()) {
            return damaged_header();
        }
        std::string_view picture = bytes.substr(offset);
        if (image_format(picture) == ImageFormat::png) {
            Result<ImageSize> size = png_size(picture);
            if (!size) {
                return size;
            }
            count_in(*size);
        } else {
            // The bitmap header needs its width at 4 and its height at 8, so 12 bytes.
            if (picture.size() < 12) {
                return damaged_header();
            }
            // A bitmap's sides are signed; a negative one counts as its length.
            auto side = [](std::uint32_t value) {
                // For example, 0xFFFFFF80 (-128) becomes 128, and a bitmap height of 64 counts as
                // 32 once halved.
                return static_cast<std::int32_t>(value) < 0 ? 0u - value : value;
            };
            count_in(ImageSize{side(little_endian32(picture, 4)),
                               side(little_endian32(picture, 8)) / 2});
        }
    }
    return largest;
}

}  // namespace

Result<ImageSize> image_header_size(std::string_view bytes) {
    switch (image_format(bytes)) {
        case ImageFormat::png:
            return png_size(bytes);
        case ImageFormat::jpeg:
            return jpeg_size(bytes);
        case ImageFormat::ico:
            return ico_size(bytes);
        case ImageFormat::other:
            break;
    }
    return make_error(kNotAnImageText);
}

// The order matters: the header size, then the pixel cap, then the budget, and only then the
// decode, so an oversized or over-budget image is never decoded.
Result<std::shared_ptr<const Image>> read_image(Platform& platform, std::string_view bytes,
                                                ImageBudget& budget) {
    Result<ImageSize> size = image_header_size(bytes);
    if (!size) {
        return size.take_error();
    }
    const std::uint64_t pixels = size->pixels();
    if (pixels > static_cast<std::uint64_t>(kMaxImagePixels)) {
        return make_error(image_too_large_text());
    }
    // At 4 bytes per pixel, 1000 x 1000 reserves 4000000 bytes. The pixel cap bounds this at 256
    // MiB.
    const auto room = static_cast<std::size_t>(pixels) * 4;
    if (!budget.take(room)) {
        return make_error(images_full_text(budget.max_bytes()));
    }
    Result<Image> image = platform.decode_image(bytes);
    if (!image) {
        // Room reserved for a decode that failed goes back, so that later images can still use it.
        budget.give_back(room);
        return image.take_error();
    }
    Result<std::shared_ptr<Image>> kept = budget.keep_taken(std::move(*image), room);
    if (!kept) {
        return kept.take_error();
    }
    return std::shared_ptr<const Image>(std::move(*kept));
}

ImageLoader::ImageLoader() = default;

// Setting the flag makes queued work, and any continuation already posted, do nothing. The queue
// is destroyed after this body, finishing the work in progress.
ImageLoader::~ImageLoader() {
    gone_->store(true);
}

// The flag is checked twice: before the work runs, and again on the main thread before `then`
// runs. A loader destroyed mid-work therefore drops the result.
void ImageLoader::post(Platform& platform, std::function<std::function<void()>()> work) {
    if (!queue_) {
        queue_ = std::make_unique<SerialQueue>();
    }
    queue_->post([post = platform.main_thread_poster(), gone = gone_, work = std::move(work)] {
        if (gone->load()) {
            return;
        }
        std::function<void()> then = work();
        post([gone, then = std::move(then)] {
            if (!gone->load()) {
                then();
            }
        });
    });
}

void ImageLoader::load(Platform& platform, std::shared_ptr<ImageBudget> budget,
                       std::vector<ImageSource> sources,
                       std::function<void(Result<LoadedImages>)> done) {
    // The count goes up on the main thread before the work is queued, and down only in the
    // continuation, so `idle()` is false from here until `done` runs.
    ++*waiting_;
    post(platform, [&platform, budget = std::move(budget), sources = std::move(sources),
                    waiting = waiting_, done = std::move(done)]() mutable {
        // The result is held through a shared_ptr so the copyable std::function continuation can
        // carry it and move it out once.
        auto loaded = std::make_shared<Result<LoadedImages>>(LoadedImages{});
        for (ImageSource& source : sources) {
            // A path already loaded in this call is skipped, so a repeated file is read, decoded
            // and charged to the budget only once. Byte sources are always decoded.
            if (!source.bytes && (*loaded)->files.count(source.path) != 0) {
                continue;
            }
            // For a byte source, `file` is an empty placeholder that is never read.
            Result<std::string> file = source.bytes ? std::string() : read_image_file(source.path);
            if (!file) {
                *loaded = file.take_error();
                // The first failure replaces the whole result and stops the loop, so images loaded
                // earlier in this call are not handed on.
                break;
            }
            std::string_view bytes =
                source.bytes ? std::string_view(reinterpret_cast<const char*>(source.bytes->data()),
                                                source.bytes->size())
                             : std::string_view(*file);
            Result<std::shared_ptr<const Image>> image = read_image(platform, bytes, *budget);
            if (!image) {
                *loaded = image.take_error();
                break;
            }
            if (source.bytes) {
                (*loaded)->given.push_back(std::move(*image));
            } else {
                (*loaded)->files.emplace(source.path, std::move(*image));
            }
            // Bytes the page gave go as soon as they are decoded.
            source.bytes.reset();
        }
        // The count drops before `done` runs, so `idle()` inside `done` already leaves this load
        // out.
        return std::function<void()>([waiting, loaded, done = std::move(done)]() mutable {
            --*waiting;
            done(std::move(*loaded));
        });
    });
}

}  // namespace tallyfin::shell

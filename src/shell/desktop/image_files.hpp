// Images the page gives as files by their path or as bytes (an image, a
// menu or tray icon). Only a regular file is read, opened without waiting
// (a pipe that no program writes to, or a device, is refused at once) and
// up to a size cap; an image's size is read from its header, and one too
// large is refused before any pixel is decoded; the reading and decoding
// happen on a worker thread of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/result.hpp"
#include "shell/platform/platform.hpp"
#include "shell/platform/resources.hpp"
#include "shell/platform/work_queue.hpp"

namespace tallyfin::shell {

// Images larger than this many pixels are refused before they are kept,
// whether decoded or given as pixels.
inline constexpr long long kMaxImagePixels = 64LL * 1024 * 1024;

// The refusal of an image of more than `max_pixels` pixels; for the shell's
// bound: "The image is too large: an image may have at most 64 megapixels
// (width x height)."
std::string image_too_large_text(long long max_pixels = kMaxImagePixels);

// Image files larger than this are refused before they are read.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{64} << 20;

// The whole of an image file: a regular file of at most kMaxImageFileBytes.
Result<std::string> read_image_file(const std::string& path);

// The images one call loaded: from files by their paths, and from the
// bytes the call gave, in the order of its sources.
struct LoadedImages {
    std::map<std::string, std::shared_ptr<const Image>, std::less<>> files;
    std::vector<std::shared_ptr<const Image>> given;
};

// What one call asks to load: the file at `path`, or the image in `bytes`
// when they are set.
struct ImageSource {
    std::string path;
    std::optional<std::vector<std::uint8_t>> bytes;
};

// Reads image files and decodes images off the main thread, one call after
// the other on a worker thread of its own, so that a slow disk or a big
// picture never holds the window.
class ImageLoader {
  public:
    ImageLoader();
    // Drops the loads still waiting; one that is running finishes.
    ~ImageLoader();
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // Reads and decodes each of `sources` on the worker, in the order
    // asked, with the room for their pixels taken from `budget`, then hands
    // the images, or the first failure, to `done` on the main thread.
    // Called on the main thread; `done` is not called once the loader has
    // gone.
    void load(Platform& platform, std::shared_ptr<ImageBudget> budget,
              std::vector<ImageSource> sources, std::function<void(Result<LoadedImages>)> done);

    // Runs `work` on the worker behind the loads asked for before it and
    // hands what it gives to `done` on the main thread (not once the
    // loader has gone). Main thread.
    template <class Work, class Done>
    void run(Platform& platform, Work work, Done done) {
        post(platform, [work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<decltype(work())>(work());
            return std::function<void()>(
                [done = std::move(done), result]() mutable { done(std::move(*result)); });
        });
    }

    // Whether no load is waiting to be answered. Main thread.
    bool idle() const { return *waiting_ == 0; }

  private:
    // Queues `work`, which runs on the worker and gives what then runs on
    // the main thread.
    void post(Platform& platform, std::function<std::function<void()>()> work);

    // Shared with the work in flight, which checks it before it starts and
    // before it answers.
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
    // The loads asked for and not yet answered; counted on the main thread.
    std::shared_ptr<std::size_t> waiting_ = std::make_shared<std::size_t>(0);
    // Made by the first load, so that a page that loads no image costs no
    // thread; last, so that it ends (finishing the load in progress) first.
    std::unique_ptr<SerialQueue> queue_;
};

// The formats of the images the shell reads, known by their first bytes.
enum class ImageFormat { png, jpeg, ico, other };
ImageFormat image_format(std::string_view bytes);

// The refusal of an image of any other format.
inline constexpr const char* kNotAnImageText = "The image is not a PNG, JPEG or ICO image.";

// The size an image's header gives, read before any pixel is decoded. No
// header gives a side of 2^32 or more, so the count of pixels always fits.
struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

// The size of a PNG (its IHDR), a JPEG (its frame header) or an ICO (the
// largest of its pictures, each by its own header); a header that is cut
// short or damaged is refused with "The image cannot be read: ...".
Result<ImageSize> image_header_size(std::string_view bytes);

// Decodes a PNG, JPEG or ICO image, refusing other formats, an image whose
// header gives more than kMaxImagePixels (before any pixel is decoded) and
// one whose pixels do not fit in `budget`. Any thread.
Result<std::shared_ptr<const Image>> read_image(Platform& platform, std::string_view bytes,
                                                ImageBudget& budget);

}  // namespace tallyfin::shell

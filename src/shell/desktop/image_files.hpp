// Image files the page names by path (an image from a file, a menu or tray
// icon). Only a regular file is read, opened without waiting (a pipe that
// no program writes to, or a device, is refused at once) and up to a size
// cap, and the reading and decoding happen on a worker thread of their own,
// so that a slow disk or a big picture never holds the window.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/result.hpp"
#include "shell/platform/platform.hpp"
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

// Decoded images by the path they were read from.
using LoadedImages = std::map<std::string, std::shared_ptr<const Image>, std::less<>>;

class ImageFileReader {
  public:
    ImageFileReader();
    // Drops the reads still waiting; one that is running finishes.
    ~ImageFileReader();
    ImageFileReader(const ImageFileReader&) = delete;
    ImageFileReader& operator=(const ImageFileReader&) = delete;

    // Reads and decodes each of `paths` on the worker, one call after the
    // other in the order asked, then hands the images by path, or the first
    // failure, to `done` on the main thread. Called on the main thread;
    // `done` is not called once the reader has gone.
    void read(Platform& platform, std::vector<std::string> paths,
              std::function<void(Result<LoadedImages>)> done);

    // Whether no read is waiting to be answered. Main thread.
    bool idle() const { return *waiting_ == 0; }

  private:
    // Shared with the work in flight, which checks it before it starts and
    // before it answers.
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
    // The reads asked for and not yet answered; counted on the main thread.
    std::shared_ptr<std::size_t> waiting_ = std::make_shared<std::size_t>(0);
    // Made by the first read, so that a page that reads no file costs no
    // thread; last, so that it ends (finishing the read in progress) first.
    std::unique_ptr<SerialQueue> queue_;
};

// Decodes a PNG, JPEG or ICO image, refusing other formats and images that
// are too large. Any thread.
Result<Image> read_image(Platform& platform, std::string_view bytes);

}  // namespace tallyfin::shell

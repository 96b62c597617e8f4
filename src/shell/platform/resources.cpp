/*
 * Counts image pixel bytes against a shared atomic bound and gives each kept image's room back
 * when that image is deleted.
 */
#include "shell/platform/resources.hpp"

namespace tallyfin::shell {

bool ImageBudget::take(std::size_t bytes) {
    std::size_t used = used_.load();
    do {
        // Checks without overflow, never adding unless the sum fits; a failed exchange reloads
        // used and the loop checks again.
        if (bytes > max_bytes_ || used > max_bytes_ - bytes) {
            return false;
        }
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

Result<std::shared_ptr<Image>> ImageBudget::keep(Image image) {
    const std::size_t bytes = image.rgba.size();
    if (!take(bytes)) {
        return make_error(images_full_text(max_bytes_));
    }
    return keep_taken(std::move(image), bytes);
}

Result<std::shared_ptr<Image>> ImageBudget::keep_taken(Image image, std::size_t taken) {
    const std::size_t bytes = image.rgba.size();
    if (bytes > taken) {
        // More pixels than the room taken for them: the rest must fit too.
        if (!take(bytes - taken)) {
            give_back(taken);
            return make_error(images_full_text(max_bytes_));
        }
    } else {
        // For 1000 bytes taken and 600 used, 400 go back now and 600 when the image is deleted.
        give_back(taken - bytes);
    }
    std::shared_ptr<ImageBudget> self = shared_from_this();
    // The deleter keeps the budget alive, so an image that outlives its table still gives its
    // bytes back.
    return std::shared_ptr<Image>(new Image(std::move(image)), [self, bytes](Image* kept) {
        delete kept;
        self->give_back(bytes);
    });
}

std::string images_full_text(std::size_t max_bytes) {
    return "The images kept for the page may take at most " + std::to_string(max_bytes >> 20) +
           " MiB in all: close an image, or the menu or tray icon that shows it, before making "
           "another.";
}

}  // namespace tallyfin::shell

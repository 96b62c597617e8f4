/*
 * Turns a byte buffer holding a PNG, JPEG or ICO image into tightly packed 8-bit RGBA rows through
 * a gdk-pixbuf loader picked by sniffing the bytes. A size-prepared handler shares a stack
 * SizeCheck with decode_image_bytes and flags an image over the pixel limit before its pixels are
 * decoded. After write and close, the result is checked for that flag, given an alpha channel if
 * it lacks one, and copied row by row without the pixbuf's row padding.
 */
#include "shell/gtk/image_decoder.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <string>

#include "shell/desktop/image_files.hpp"

namespace tallyfin::shell::gtk {

namespace {

// Returns the loader type name for the sniffed format, or nullptr for any other format so the
// caller refuses the bytes before creating a loader.
const char* loader_type(std::string_view bytes) {
    switch (image_format(bytes)) {
        case ImageFormat::png:
            return "png";
        case ImageFormat::jpeg:
            return "jpeg";
        case ImageFormat::ico:
            return "ico";
        case ImageFormat::other:
            break;
    }
    return nullptr;
}

// Lives on decode_image_bytes's stack and reaches on_size_prepared as signal user data; the
// handler only runs inside the synchronous write and close calls.
struct SizeCheck {
    long long max_pixels = 0;
    bool too_large = false;
};

// Refuses a huge image before its pixels are allocated: asked for a
// picture of no pixels, each loader stops with an error there, where a
// smaller size would only be scaled to after a full decode.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    // Multiplied in long long because a 50000 by 50000 image gives 2.5e9, past the range of a
    // 32-bit int.
    if (static_cast<long long>(width) * height > check->max_pixels) {
        check->too_large = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

}  // namespace

Result<Image> decode_image_bytes(std::string_view bytes, long long max_pixels) {
    const char* type = loader_type(bytes);
    if (type == nullptr) {
        return make_error(kNotAnImageText);
    }
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
    if (loader == nullptr) {
        // Falls back to the type name when the loader gave no GError.
        std::string text = error != nullptr ? error->message : type;
        g_clear_error(&error);
        return make_error("This system cannot read " + std::string(type) + " images: " + text);
    }
    SizeCheck check{max_pixels, false};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size(), &error) != FALSE;
    // Close still runs to finish the loader, but it gets no error slot when write already failed,
    // because error is then set and a GError must not be filled twice.
    bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // A refused size wins over whatever error the zero-size request produced, so the user sees the
    // limit message.
    if (pixbuf == nullptr || check.too_large) {
        std::string text = error != nullptr ? error->message : "no picture in it";
        g_clear_error(&error);
        g_object_unref(loader);
        if (check.too_large) {
            return make_error(image_too_large_text(check.max_pixels));
        }
        return make_error("The image cannot be read: " + text);
    }
    // Either branch leaves rgba with its own reference, because the loader owns pixbuf, so the
    // loader can be released just after.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf)
                          ? GDK_PIXBUF(g_object_ref(pixbuf))
                          : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(loader);
    // The copy below assumes exactly 4 bytes of 8 bits per pixel.
    if (rgba == nullptr || gdk_pixbuf_get_n_channels(rgba) != 4 ||
        gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
        if (rgba != nullptr) {
            g_object_unref(rgba);
        }
        return make_error("The image cannot be read: unusual pixel layout");
    }
    Image image;
    image.width = gdk_pixbuf_get_width(rgba);
    image.height = gdk_pixbuf_get_height(rgba);
    // The row stride may be larger than width times 4; for a width of 3, each copied row is 12
    // bytes whatever the stride, and the output is 12 times the height.
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    image.rgba.resize(row * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(image.rgba.data() + row * static_cast<std::size_t>(y),
                    pixels + static_cast<std::ptrdiff_t>(stride) * y, row);
    }
    g_object_unref(rgba);
    return image;
}

}  // namespace tallyfin::shell::gtk

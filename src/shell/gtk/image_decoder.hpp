// Images decoded with gdk-pixbuf: PNG, JPEG and ICO only.
#pragma once

#include <string_view>

#include "report/result.hpp"
#include "shell/platform/desktop.hpp"

namespace tallyfin::shell::gtk {

// The pixels of a PNG, JPEG or ICO image (an ICO file's largest picture),
// as RGBA; an image of another format, a damaged one, or one of more than
// `max_pixels` pixels is refused with a message.
Result<Image> decode_image_bytes(std::string_view bytes, long long max_pixels);

}  // namespace tallyfin::shell::gtk

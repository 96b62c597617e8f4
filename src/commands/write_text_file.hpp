// The `write_text_file` command body: the CSV export's file writer.
#pragma once

#include <string>

#include "report/os_text.hpp"
#include "report/result.hpp"

namespace tallyfin {

// Writes the UTF-8 byte-order mark followed by `contents` exactly as given to
// `path`, creating the file or truncating an existing one. Fails with
// "Could not write {path}: {message} (os error {code})".
Status write_text_file(const std::string& path, const std::string& contents);

}  // namespace tallyfin

// The `write_text_file` command body: the CSV export's file writer.
#pragma once

#include <string>

#include "report/os_text.hpp"
#include "report/result.hpp"

namespace tallyfin {

// Writes the UTF-8 byte-order mark followed by `contents` exactly as given to
// `path`, creating the file or replacing an existing one. The text goes to a
// temporary file beside the target, flushed to the disk and renamed over the
// target only once it is whole, so a failure (a full disk) leaves an earlier
// file as it was and no temporary file behind. A replaced file keeps its
// permission bits; a new one gets 0666 less the umask. A path that is a
// symbolic link replaces the file the link names and keeps the link. A target
// that exists and is not a regular file (a folder, a pipe, a device) is
// refused without opening it.
//
// Fails with "Could not write {path}: {message} (os error {code})", or with
// the text of refuse_nul_in_path for a path that holds a NUL.
Status write_text_file(const std::string& path, const std::string& contents);

}  // namespace tallyfin

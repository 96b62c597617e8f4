// Installing a Linux release bundle over the installed program.
//
// A bundle is a gzip-compressed tar file holding one folder: the program
// (`amazon-tallyfin`), its version in `VERSION`, and what else ships with
// it. The installed program is such a folder, unpacked. Installing unpacks
// the new folder beside the installed one, syncs it to disk, and swaps the
// two folders in one rename, so that a crash or power cut at any moment
// leaves either the old or the new program in place, never a mix.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "report/result.hpp"

namespace tallyfin::shell {

inline constexpr const char* kProgramFileName = "amazon-tallyfin";
inline constexpr const char* kVersionFileName = "VERSION";

// The steps of an install, in order.
enum class InstallStep {
    clean_leftovers,  // remove what an interrupted install left beside the program
    unpack,           // unpack the bundle into a new folder beside the installed one
    sync,             // flush the new folder's files and the folders holding them
    swap,             // exchange the installed folder and the new one
    sync_swap,        // flush the folder that holds both
    remove_old,       // delete the old program, now under the new folder's name
};

struct InstallOptions {
    // The version the bundle must hold; empty to accept any.
    std::string expected_version;
    // Called before each step; false stops the install right there, as a
    // crash would (for tests).
    std::function<bool(InstallStep)> before_step;
};

// The folder of an installed bundle that holds the program at
// `program_path`, or an error when the program was not installed from one.
Result<std::string> installed_bundle_root(const std::string& program_path);

// The version text of the bundle folder `root`.
Result<std::string> bundle_version(const std::string& root);

// Installs the bundle file `bundle_path` over the bundle folder `root`.
Status install_bundle(const std::string& bundle_path, const std::string& root,
                      const InstallOptions& options = {});

}  // namespace tallyfin::shell

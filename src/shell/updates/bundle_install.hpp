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

// The steps of an install, in order. The previous program is not removed
// by the install: it stays beside the new one until the new one has started.
enum class InstallStep {
    clean_leftovers,  // remove what an interrupted install left beside the program
    unpack,           // unpack the bundle into a new folder beside the installed one
    sync,             // flush the new folder's files and the folders holding them
    swap,             // exchange the installed folder and the new one
    sync_swap,        // flush the folder that holds both
};

struct InstallOptions {
    // The version the bundle must hold; empty to accept any.
    std::string expected_version;
    // The new program must run where this one runs: the same ELF class,
    // byte order and machine.
    std::string reference_program = "/proc/self/exe";
    // Called before each step; false stops the install right there, as a
    // crash would (for tests).
    std::function<bool(InstallStep)> before_step;
};

// An install that has swapped the folders: `root` holds the new program,
// `previous` (beside it) the one it replaced.
struct SwappedInstall {
    std::string root;
    std::string previous;
};

// The folder of an installed bundle that holds the program at
// `program_path`, or an error when the program was not installed from one.
Result<std::string> installed_bundle_root(const std::string& program_path);

// The version text of the bundle folder `root`.
Result<std::string> bundle_version(const std::string& root);

// Installs the bundle file `bundle_path` over the bundle folder `root`.
Result<SwappedInstall> install_bundle(const std::string& bundle_path, const std::string& root,
                                      const InstallOptions& options = {});

// Puts the previous program back in place of the new one, which is removed.
Status roll_back_install(const SwappedInstall& swapped);

// mkostemp's pattern for a new download beside the installed folder `root`.
std::string download_file_pattern(const std::string& root);

// Removes what updates left beside the installed folder `root`: unfinished
// downloads, unpacked folders, and a previous program kept for a restart.
// What another running copy still works on (it holds it locked) stays.
void remove_install_leftovers(const std::string& root);

// Whether the program file `path` runs where `reference` runs.
Status check_program_machine(const std::string& path, const std::string& reference);

// An updater failure as the seller reads it: `what` happened, the installed
// version is unchanged, and the lower-level `detail` after a colon.
Error unchanged_error(std::string_view what, std::string_view detail = {});

// A failure to write beside the program in `folder` while `doing` it ("save
// the update"); a folder this user may not change is said as such, with
// what the seller can do about it.
Error folder_error(std::string_view doing, const std::string& folder, int error_number,
                   std::string_view detail);

}  // namespace tallyfin::shell

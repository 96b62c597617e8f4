// Installing a Linux release bundle over the installed program.
//
// A bundle is a gzip-compressed tar file holding one folder: the program
// (`amazon-tallyfin`), its version in `VERSION`, and what else ships with
// it. The installed program is such a folder, unpacked. Installing unpacks
// the new folder beside the installed one and syncs it to disk; the new
// program then starts from there, on trial, and only once its page works
// does its folder take the installed one's place, in one rename. Until
// then the installed folder is never touched, so whatever ends the old or
// the new program (a close, a kill, a power cut) leaves a whole program
// in place: the old one, or the new one once it has shown that it works.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "report/result.hpp"

namespace tallyfin::shell {

inline constexpr const char* kProgramFileName = "amazon-tallyfin";
inline constexpr const char* kVersionFileName = "VERSION";

// The steps of an update, in order: the first three are the install's, the
// last two the new program's once its page works (take_place).
enum class InstallStep {
    clean_leftovers,  // remove what an interrupted install left beside the program
    unpack,           // unpack the bundle into a new folder beside the installed one
    sync,             // flush the new folder's files and the folders holding them
    swap,             // exchange the installed folder and the new one
    sync_swap,        // flush the folder that holds both
};

// A file or folder held open with a lock, taken without waiting, for as
// long as this copy works on it: a shared one, so that another copy's
// clean-up leaves it alone, or the clean-up's own, an exclusive one, which
// it gets only while no other copy holds it.
class FolderLock {
  public:
    explicit FolderLock(const std::string& path, bool exclusive = false);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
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

// Where a program file lies: the installed bundle folder `root` and, for a
// new version started on trial, the folder `trial` beside root that holds
// it (".<root's name>.update-<id>"; empty for any other start), with that
// folder's identity, which root has once the trial folder took its place.
struct ProgramPlace {
    std::string root;
    std::string trial;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// A new version unpacked beside the installed folder for its trial, held by
// the copy that installed it until the trial is over.
struct TrialInstall {
    ProgramPlace place;
    std::shared_ptr<FolderLock> lock;
};

// The place of the program at `program_path`, or an error when the
// program was not installed from a bundle.
Result<ProgramPlace> program_place(const std::string& program_path);

// The installed program that `program_path` stands for: the program in the
// installed folder for a program on trial, else `program_path` itself.
std::string installed_program(const std::string& program_path);

// The version text of the bundle folder `root`.
Result<std::string> bundle_version(const std::string& root);

// Unpacks the bundle file `bundle_path` beside the bundle folder `root`
// for a trial of its program; root stays as it is.
Result<TrialInstall> install_bundle(const std::string& bundle_path, const std::string& root,
                                    const InstallOptions& options = {});

// The trial folder of `place` takes the place of the installed folder, in
// one exchange of the two; the replaced folder is then a leftover beside
// it. Done once: a trial folder that has taken the place already stays.
// `before_step` (for tests) sees the swap and sync_swap steps.
Status take_place(const ProgramPlace& place,
                  const std::function<bool(InstallStep)>& before_step = {});

// Whether the trial folder of `place` has taken the installed folder's place.
bool took_place(const ProgramPlace& place);

// Removes the trial folder of a trial that did not take the place.
void discard_trial(const ProgramPlace& place);

// mkostemp's pattern for a new download beside the installed folder `root`.
std::string download_file_pattern(const std::string& root);

// Removes what updates left beside the installed folder `root`: unfinished
// downloads, unpacked folders and trials that ended, and the folder a new
// version replaced. What another running copy still works on (it holds it
// locked) stays.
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

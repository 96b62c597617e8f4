/*
 * Installs a downloaded release bundle, a gzip tar that holds one program folder, beside the
 * installed program folder. install_bundle first clears old leftovers. It then unpacks into a new
 * hidden ".<name>.update-XXXXXX" folder, holds that folder with a FolderLock, checks that it has
 * the program, a version file and an ELF program for this computer, and flushes it to disk. The
 * result records that trial folder by device and inode. take_place later swaps the trial and the
 * installed folder in one renameat2, and took_place and discard_trial use the recorded inode to
 * tell which side of the swap each name holds now. Each step first asks an optional before_step
 * callback and stops when it answers false, as a crash would.
 */
#include "shell/updates/bundle_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace tallyfin::shell {

namespace fs = std::filesystem;

namespace {

// A bundle unpacks to at most this many bytes.
constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{2} << 30;

// Callers pass errno as read right after the failing call, because close or building the message
// text can change errno.
std::string errno_text(int error) {
    return std::strerror(error);
}

// Lets unpack hold the libarchive reader in a unique_ptr, so the reader is freed on every return
// path.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Opens the path, as a directory when `directory` is set, and fsyncs it. For a folder this puts
// its entries' names on disk, which a new file or a rename needs if it is to survive a power cut.
Status sync_path(const fs::path& path, bool directory) {
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        return make_error("could not open " + path.string() + " to flush it: " + errno_text(errno));
    }
    int rc = ::fsync(fd);
    // errno is saved before close, which may set it again.
    int error = errno;
    ::close(fd);
    if (rc != 0) {
        return make_error("could not flush " + path.string() + " to disk: " + errno_text(error));
    }
    return {};
}

// A path inside the bundle's one folder, without that folder's name: no
// absolute paths, no "..", nothing outside the folder.
bool inner_path(std::string_view name, std::string& top, std::string& inner) {
    // Leading "./" parts, which some tar writers add, are dropped. For example "./app/lib/x.so"
    // with an empty `top` sets top to "app" and inner to "lib/x.so".
    while (name.substr(0, 2) == "./") {
        name.remove_prefix(2);
    }
    if (name.empty() || name.front() == '/') {
        return false;
    }
    std::size_t slash = name.find('/');
    std::string_view first = name.substr(0, slash);
    // The first part names the bundle's one folder. The first entry fixes `top`, and any later
    // entry with another first part is refused, so "app/x" followed by "other/y" fails.
    if (first.empty() || first == "." || first == "..") {
        return false;
    }
    if (top.empty()) {
        top = std::string(first);
    } else if (first != top) {
        return false;
    }
    inner.clear();
    // A name with no slash, or "app/", leaves inner empty, which means the folder itself.
    std::string_view rest = slash == std::string_view::npos ? "" : name.substr(slash + 1);
    while (!rest.empty()) {
        std::size_t next = rest.find('/');
        std::string_view part = rest.substr(0, next);
        // Any ".." part is refused, even one that would stay inside, such as "app/lib/../x". Empty
        // and "." parts are dropped, so "app//lib/./x" gives "lib/x".
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            if (!inner.empty()) {
                inner += '/';
            }
            inner += part;
        }
        rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
    }
    return true;
}

// A failure to write into the new folder beside the program.
Error unpack_error(const fs::path& target, int error) {
    // Permission errors (EACCES, EPERM, EROFS) get folder_error's text about a folder this user
    // may not change. Other errors get the plain unchanged text.
    return folder_error("unpack the update", target.parent_path().string(), error,
                        "could not write " + target.string() + ": " + errno_text(error));
}

// A test's stop before a step, as a crash would stop there.
Error interrupted() {
    // Both install_bundle and take_place return this when before_step answers false.
    return make_error("The install was interrupted.");
}

// A failure to flush the update in `folder` to disk.
Error not_flushed(const fs::path& folder, const Status& synced) {
    return unchanged_error("The update could not be written to disk in " + folder.string() +
                               ", so it was not installed",
                           synced.error());
}

// A bundle whose content is not one program folder.
Error malformed_bundle(std::string detail) {
    return unchanged_error(
        "The downloaded update is not a whole program folder, so it was not "
        "installed",
        detail);
}

// O_EXCL makes an entry that appears twice in the archive fail rather than overwrite the first
// copy. `total` is shared by every entry of one unpack, so the size limit applies to the whole
// bundle and not to each file.
Status write_entry(archive* reader, const fs::path& target, mode_t mode, std::uint64_t& total) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return unpack_error(target, errno);
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    Status status;
    while (true) {
        int rc = archive_read_data_block(reader, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) {
            break;
        }
        if (rc != ARCHIVE_OK) {
            status = malformed_bundle(std::string("its archive is damaged: ") +
                                      archive_error_string(reader));
            break;
        }
        total += size;
        // The limit is checked before the block is written, so the block that crosses it never
        // reaches disk. kMaxUnpackedBytes is 2 << 30 bytes, which the message reports as 2048 MB.
        if (total > kMaxUnpackedBytes) {
            status = malformed_bundle("it unpacks to more than " +
                                      std::to_string(kMaxUnpackedBytes >> 20) + " MB");
            break;
        }
        // Sparse entries come with gaps: write each block at its offset.
        if (offset != written && ::lseek(fd, offset, SEEK_SET) < 0) {
            status = unpack_error(target, errno);
            break;
        }
        const char* bytes = static_cast<const char*>(block);
        std::size_t left = size;
        // write may take fewer bytes than asked, so this loops until the block is all written and
        // retries after EINTR.
        while (left > 0) {
            ssize_t put = ::write(fd, bytes, left);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                status = unpack_error(target, errno);
                // This break only leaves the inner loop. The check just below ends the outer loop.
                break;
            }
            bytes += put;
            left -= static_cast<std::size_t>(put);
        }
        if (!status) {
            break;
        }
        // This is the next expected offset. A block at offset 0 of 4096 bytes sets it to 4096, so
        // lseek runs only when the next block starts somewhere else.
        written = offset + static_cast<la_int64_t>(size);
    }
    ::close(fd);
    return status;
}

// Unpacks the bundle's folder into `into` (which exists and is empty).
Status unpack(const std::string& bundle_path, const fs::path& into) {
    // Only the gzip filter and the tar format are enabled, so any other archive kind fails at open
    // or at the first header.
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), bundle_path.c_str(), 1 << 16) != ARCHIVE_OK) {
        return malformed_bundle(std::string("its archive could not be opened: ") +
                                archive_error_string(reader.get()));
    }
    std::string top;
    std::string inner;
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    while (true) {
        int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) {
            break;
        }
        if (rc != ARCHIVE_OK) {
            return malformed_bundle(std::string("its archive is damaged: ") +
                                    archive_error_string(reader.get()));
        }
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || !inner_path(name, top, inner)) {
            return malformed_bundle("it holds a file outside its folder: " +
                                    std::string(name != nullptr ? name : ""));
        }
        // The entry for the folder itself maps onto `into`, which already exists, so it gets no
        // mkdir.
        fs::path target = inner.empty() ? into : into / inner;
        mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            // EEXIST is accepted, so a folder listed twice still unpacks.
            if (!inner.empty() && ::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
                return unpack_error(target, errno);
            }
            continue;
        }
        // Links, devices and the like are refused, and so is a plain file at the top name itself,
        // since it would have no path inside the folder.
        if (type != AE_IFREG || inner.empty()) {
            return malformed_bundle("it holds something other than files and folders: " +
                                    std::string(name));
        }
        // Any execute bit in the archive gives 0755, and no execute bit gives 0644. The archive's
        // other permission bits are ignored.
        mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
        if (Status wrote = write_entry(reader.get(), target, mode, total); !wrote) {
            return wrote;
        }
    }
    return {};
}

// Every file is flushed first and the folders afterwards, so a folder's names reach disk only
// after the files they name.
Status sync_tree(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> folders{root};
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        if (entry.is_directory(ec)) {
            folders.push_back(entry.path());
        } else if (Status synced = sync_path(entry.path(), false); !synced) {
            return synced;
        }
    }
    // An iteration error ends the loop above early and is reported here, before any folder is
    // flushed.
    if (ec) {
        return make_error("could not read " + root.string() + ": " + ec.message());
    }
    // Folders last, deepest first, so every name is on disk with its content.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (Status synced = sync_path(*it, true); !synced) {
            return synced;
        }
    }
    return {};
}

// Names beside the installed folder "<name>" that only updates make,
// ".<name>.<kind>-<id>": a download in progress, a folder being unpacked
// or on trial (or, once it has taken the installed folder's place, the
// folder it replaced), and a folder being removed.
constexpr std::string_view kDownloadKind = "download";
// For a root "/opt/app" these make names such as ".app.download-Ab12Cd", ".app.update-Xy34Zw" and
// ".app.removing-Xy34Zwu".
constexpr std::string_view kTrialKind = "update";
constexpr std::string_view kRemovingKind = "removing";

// What stands between the installed folder's name and the id.
std::string kind_marker(std::string_view kind) {
    return "." + std::string(kind) + "-";
}

// For root "/opt/app" and kDownloadKind this gives ".app.download-".
std::string leftover_prefix(const fs::path& root, std::string_view kind) {
    return "." + root.filename().string() + kind_marker(kind);
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A leftover beside `root` renamed aside, in one rename, for removal: whoever
// waits for it sees it go all at once.
fs::path aside_name(const fs::path& root, const std::string& name, char kind) {
    // Keeps the text after the last '-' and adds the kind letter. So ".app.update-Xy34Zw" with 'u'
    // becomes ".app.removing-Xy34Zwu" in the same parent, and a download and a trial with the same
    // id stay apart.
    return root.parent_path() /
           (leftover_prefix(root, kRemovingKind) + name.substr(name.rfind('-') + 1) + kind);
}

// A folder's identity apart from its name, so it still matches after a rename moves the folder.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::optional<FolderId> folder_id(const std::string& path) {
    struct stat info {};
    // lstat does not follow a symlink, so a link with the folder's name gives the link's own
    // identity, not the folder's.
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FolderId{static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino)};
}

// Whether `path` names the folder that the trial of `place` was unpacked
// into, wherever that folder is now.
bool is_trial_folder(const std::string& path, const ProgramPlace& place) {
    std::optional<FolderId> id = folder_id(path);
    // A missing path answers false.
    return id && id->device == place.device && id->inode == place.inode;
}

const char* machine_name(std::uint16_t machine) {
    switch (machine) {
        case 3:
            return "x86";
        case 8:
            return "MIPS";
        case 20:
            return "PowerPC";
        case 21:
            return "64-bit PowerPC";
        case 40:
            return "ARM";
        case 62:
            return "x86-64";
        case 183:
            return "aarch64";
        case 243:
            return "RISC-V";
        default:
            return "another processor";
    }
}

// The parts of an ELF header that decide where a program runs.
struct ElfKind {
    unsigned char word_size = 0;   // ELFCLASS32 or ELFCLASS64
    unsigned char byte_order = 0;  // ELFDATA2LSB or ELFDATA2MSB
    std::uint16_t type = 0;
    std::uint16_t machine = 0;

    std::string text() const {
        // For example, word_size 2 with machine 62 gives "64-bit x86-64 (ELF machine 62)".
        return std::string(word_size == 2 ? "64-bit " : "32-bit ") + machine_name(machine) +
               " (ELF machine " + std::to_string(machine) + ")";
    }
};

Result<ElfKind> read_elf_kind(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return make_error("could not read " + path + ": " + errno_text(errno));
    }
    // Twenty bytes cover the 16-byte ident, e_type at offset 16 and e_machine at offset 18.
    unsigned char header[20] = {};
    ssize_t got = ::read(fd, header, sizeof(header));
    ::close(fd);
    // A short read, a wrong magic number, or a class or byte-order byte other than 1 or 2 all
    // count as not ELF.
    if (got != static_cast<ssize_t>(sizeof(header)) || header[0] != 0x7f || header[1] != 'E' ||
        header[2] != 'L' || header[3] != 'F' || (header[4] != 1 && header[4] != 2) ||
        (header[5] != 1 && header[5] != 2)) {
        return make_error(fs::path(path).filename().string() + " is not an ELF program");
    }
    ElfKind kind;
    kind.word_size = header[4];
    kind.byte_order = header[5];
    // Reads a 16-bit field in the file's own byte order. The bytes 0x3e 0x00 give 62 in a
    // little-endian file and 15872 in a big-endian one.
    auto half = [&](int at) {
        return kind.byte_order == 1 ? static_cast<std::uint16_t>(header[at] | header[at + 1] << 8)
                                    : static_cast<std::uint16_t>(header[at] << 8 | header[at + 1]);
    };
    kind.type = half(16);
    kind.machine = half(18);
    return kind;
}

}  // namespace

FolderLock::FolderLock(const std::string& path, bool exclusive)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {
    // The flock does not wait. When another holder conflicts, the descriptor is closed and fd_
    // becomes -1, meaning not held. O_NOFOLLOW keeps a symlink from being opened.
    if (fd_ >= 0 && ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderLock::~FolderLock() {
    // Closing the descriptor also releases the flock.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Error unchanged_error(std::string_view what, std::string_view detail) {
    // unchanged_error("X", "") gives "X. Your version is unchanged." and a detail "d" gives "X.
    // Your version is unchanged: d".
    std::string text(what);
    text += ". Your version is unchanged";
    if (detail.empty()) {
        text += '.';
    } else {
        text += ": ";
        text += detail;
    }
    return make_error(std::move(text));
}

Error folder_error(std::string_view doing, const std::string& folder, int error_number,
                   std::string_view detail) {
    if (error_number == EACCES || error_number == EPERM || error_number == EROFS) {
        return make_error(
            "The update was not installed because this user may not change the "
            "folder " +
            folder +
            " that holds the program. Your version is unchanged; to receive "
            "updates, unpack the program into a folder of your own (for example "
            "~/.local/opt) and start it from there: " +
            std::string(detail));
    }
    return unchanged_error("Could not " + std::string(doing) + " beside the program in " + folder +
                               ", so it was not installed",
                           detail);
}

Status check_program_machine(const std::string& path, const std::string& reference) {
    // The running program is read first, so a failure to read it is reported as a problem on this
    // computer and not blamed on the download.
    Result<ElfKind> running = read_elf_kind(reference);
    if (!running) {
        return unchanged_error(
            "This program could not tell which programs this computer runs, "
            "so the update was not installed",
            running.error());
    }
    auto other_computer = [](std::string detail) {
        return unchanged_error(
            "The downloaded update holds a program for another kind of "
            "computer, so it was not installed",
            detail);
    };
    Result<ElfKind> fresh = read_elf_kind(path);
    if (!fresh) {
        return other_computer(fresh.error());
    }
    // An executable or a position-independent executable.
    if (fresh->type != 2 && fresh->type != 3) {
        return other_computer(fs::path(path).filename().string() + " is not an ELF executable");
    }
    // Class, byte order and machine must match the running program. The running program's type is
    // not compared.
    if (fresh->word_size != running->word_size || fresh->byte_order != running->byte_order ||
        fresh->machine != running->machine) {
        return other_computer(fs::path(path).filename().string() + " is a " + fresh->text() +
                              " program, and this computer runs " + running->text() + " programs");
    }
    return {};
}

Result<std::string> bundle_version(const std::string& root) {
    // Only the first line counts, with trailing CRs and spaces removed, so "1.4.2 \r" gives
    // "1.4.2". Leading spaces stay.
    std::ifstream in(fs::path(root) / kVersionFileName);
    std::string version;
    if (!in || !std::getline(in, version)) {
        return make_error("the program folder " + root + " has no " + kVersionFileName + " file");
    }
    while (!version.empty() && (version.back() == '\r' || version.back() == ' ')) {
        version.pop_back();
    }
    return version;
}

namespace {

// The installed folder "<name>" that `folder` is a trial of, when it is
// named as one beside it (".<name>.update-<id>") and that folder is a
// bundle folder.
std::optional<fs::path> trial_of(const fs::path& folder) {
    // For example "/opt/.app.update-Xy34Zw" finds the marker at 4 and maps to "/opt/app". rfind
    // uses the last marker, and the id after it must not be empty.
    const std::string name = folder.filename().string();
    const std::string marker = kind_marker(kTrialKind);
    const std::size_t at = name.rfind(marker);
    if (at == std::string::npos || at < 2 || name.front() != '.' ||
        at + marker.size() >= name.size()) {
        return std::nullopt;
    }
    fs::path root = folder.parent_path() / name.substr(1, at - 1);
    std::error_code ec;
    if (!fs::is_regular_file(root / kVersionFileName, ec)) {
        return std::nullopt;
    }
    return root;
}

}  // namespace

Result<ProgramPlace> program_place(const std::string& program_path) {
    fs::path program(program_path);
    fs::path folder = program.parent_path();
    std::error_code ec;
    // Only a program named kProgramFileName with a version file beside it counts as installed from
    // a bundle.
    if (program.filename() != kProgramFileName ||
        !fs::is_regular_file(folder / kVersionFileName, ec)) {
        return make_error("This copy of the program in " + folder.string() +
                          " was not installed from a release bundle, so it cannot update itself. "
                          "Your version is unchanged.");
    }
    std::optional<fs::path> root = trial_of(folder);
    std::optional<FolderId> id = folder_id(folder.string());
    // When the program runs from a trial folder, the root is the installed folder and the trial's
    // identity is recorded. Otherwise the place has no trial.
    if (root && id) {
        return ProgramPlace{root->string(), folder.string(), id->device, id->inode};
    }
    return ProgramPlace{folder.string(), ""};
}

std::string installed_program(const std::string& program_path) {
    // By name alone: the trial folder is gone once it has taken the place.
    fs::path program(program_path);
    std::optional<fs::path> root = trial_of(program.parent_path());
    if (program.filename() != kProgramFileName || !root) {
        return program_path;
    }
    return (*root / kProgramFileName).string();
}

std::string download_file_pattern(const std::string& root_text) {
    // Normalising removes "." and ".." parts, so "/opt/./app" has parent "/opt" and name "app".
    // The six X's form the template that mkstemp and mkdtemp fill in.
    const fs::path root = fs::path(root_text).lexically_normal();
    return (root.parent_path() / (leftover_prefix(root, kDownloadKind) + "XXXXXX")).string();
}

void remove_install_leftovers(const std::string& root_text) {
    const fs::path root = fs::path(root_text).lexically_normal();
    const fs::path parent = root.parent_path();
    const std::string downloads = leftover_prefix(root, kDownloadKind);
    const std::string updates = leftover_prefix(root, kTrialKind);
    const std::string removing = leftover_prefix(root, kRemovingKind);
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, ec)) {
        std::string name = entry.path().filename().string();
        // Names already marked as being removed are removed at once, without a lock check.
        if (starts_with(name, removing)) {
            doomed.push_back(entry.path());
        } else if (starts_with(name, downloads) || starts_with(name, updates)) {
            // Taken only while no running copy holds it.
            FolderLock unheld(entry.path().string(), true);
            if (!unheld.held()) {
                continue;
            }
            fs::path aside = aside_name(root, name, starts_with(name, downloads) ? 'd' : 'u');
            // The exclusive lock is still held during the rename and is released only at the end
            // of this iteration. A failed rename leaves the entry for a later run.
            if (::rename(entry.path().c_str(), aside.c_str()) == 0) {
                doomed.push_back(aside);
            }
        }
    }
    // Removal waits until the listing is finished, so the directory scan never sees entries change
    // under it.
    for (const fs::path& path : doomed) {
        fs::remove_all(path, ec);
    }
}

Result<TrialInstall> install_bundle(const std::string& bundle_path, const std::string& root_text,
                                    const InstallOptions& options) {
    auto proceed = [&](InstallStep step) {
        return !options.before_step || options.before_step(step);
    };
    const fs::path root = fs::path(root_text).lexically_normal();
    const fs::path parent = root.parent_path();

    if (!proceed(InstallStep::clean_leftovers)) {
        return interrupted();
    }
    // Leftovers from earlier installs that no copy still holds are cleared before a new trial
    // folder is made.
    remove_install_leftovers(root.string());

    if (!proceed(InstallStep::unpack)) {
        return interrupted();
    }
    std::string pattern = (parent / (leftover_prefix(root, kTrialKind) + "XXXXXX")).string();
    std::optional<FolderId> id;
    // mkdtemp fills in the pattern in place. The identity is taken at once so the folder can still
    // be recognised after the swap changes its name.
    if (::mkdtemp(pattern.data()) == nullptr || !(id = folder_id(pattern))) {
        int error = errno;
        return folder_error(
            "unpack the update", parent.string(), error,
            "could not make a folder in " + parent.string() + ": " + errno_text(error));
    }
    const fs::path fresh(pattern);
    // While the returned TrialInstall keeps this lock, an exclusive try from
    // remove_install_leftovers fails, so that function leaves the folder alone.
    auto working = std::make_shared<FolderLock>(fresh.string());
    ::chmod(fresh.c_str(), 0755);
    std::error_code ec;
    auto fail = [&](Error error) -> Result<TrialInstall> {
        // Every check failure after mkdtemp removes the half-made folder.
        fs::remove_all(fresh, ec);
        return error;
    };
    if (Status unpacked = unpack(bundle_path, fresh); !unpacked) {
        return fail(unpacked.take_error());
    }
    if (!fs::is_regular_file(fresh / kProgramFileName, ec)) {
        return fail(malformed_bundle(std::string("it holds no ") + kProgramFileName + " program"));
    }
    Result<std::string> version = bundle_version(fresh.string());
    if (!version) {
        return fail(malformed_bundle(std::string("it has no ") + kVersionFileName + " file"));
    }
    // An empty expected_version skips this check.
    if (!options.expected_version.empty() && *version != options.expected_version) {
        return fail(unchanged_error("The downloaded update holds version " + *version +
                                    " instead of the announced " + options.expected_version +
                                    ", so it was not installed"));
    }
    if (Status runs =
            check_program_machine((fresh / kProgramFileName).string(), options.reference_program);
        !runs) {
        return fail(runs.take_error());
    }

    if (!proceed(InstallStep::sync)) {
        return interrupted();
    }
    if (Status synced = sync_tree(fresh); !synced) {
        return fail(not_flushed(parent, synced));
    }
    // The parent is flushed after the tree, so the new folder's own name is on disk too.
    if (Status synced = sync_path(parent, true); !synced) {
        return fail(not_flushed(parent, synced));
    }
    return TrialInstall{{root.string(), fresh.string(), id->device, id->inode}, std::move(working)};
}

Status take_place(const ProgramPlace& place, const std::function<bool(InstallStep)>& before_step) {
    auto proceed = [&](InstallStep step) { return !before_step || before_step(step); };
    const fs::path root(place.root);
    const fs::path trial(place.trial);
    // Once the swap has happened, a second call succeeds without swapping back.
    if (took_place(place)) {
        return {};
    }
    // The trial path must still hold the folder with the recorded identity. Otherwise nothing is
    // exchanged.
    if (!is_trial_folder(place.trial, place)) {
        return unchanged_error("The new version's folder " + place.trial +
                               " is gone, so it was not installed");
    }
    if (!proceed(InstallStep::swap)) {
        return interrupted();
    }
    // RENAME_EXCHANGE swaps both names at once. Afterwards the root names the new folder, the
    // trial path names the replaced one, and neither name is ever missing.
    if (::renameat2(AT_FDCWD, trial.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0) {
        int error = errno;
        return folder_error("put the new version in place", root.parent_path().string(), error,
                            "could not exchange " + trial.string() + " and " + root.string() +
                                ": " + errno_text(error));
    }
    if (!proceed(InstallStep::sync_swap)) {
        return interrupted();
    }
    if (Status synced = sync_path(root.parent_path(), true); !synced) {
        // Not on disk for sure: the installed folder goes back rather than
        // leave an exchange that a power cut could undo later.
        ::renameat2(AT_FDCWD, trial.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE);
        // Whether or not the swap-back above succeeded, the caller is told the update was not
        // installed.
        return not_flushed(root.parent_path(), synced);
    }
    return {};
}

bool took_place(const ProgramPlace& place) {
    // After the exchange the root path carries the trial folder's inode, so this is true only once
    // the swap has happened.
    return !place.trial.empty() && is_trial_folder(place.root, place);
}

void discard_trial(const ProgramPlace& place) {
    if (place.trial.empty() || took_place(place)) {
        return;  // the trial path holds the replaced folder, a leftover now
    }
    const fs::path root = fs::path(place.root).lexically_normal();
    const fs::path folder(place.trial);
    // The trial is renamed aside in one step and then removed, so anything waiting on its name
    // sees it go all at once.
    fs::path aside = aside_name(root, folder.filename().string(), 'u');
    std::error_code ec;
    if (::rename(folder.c_str(), aside.c_str()) == 0) {
        fs::remove_all(aside, ec);
    }
}

}  // namespace tallyfin::shell

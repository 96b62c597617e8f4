#include "shell/updates/bundle_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace tallyfin::shell {

namespace fs = std::filesystem;

namespace {

// A bundle unpacks to at most this many bytes.
constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{2} << 30;

std::string errno_text(int error) {
    return std::strerror(error);
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

Status sync_path(const fs::path& path, bool directory) {
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        return make_error("Could not open " + path.string() + " to flush it: " + errno_text(errno));
    }
    int rc = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (rc != 0) {
        return make_error("Could not flush " + path.string() + " to disk: " + errno_text(error));
    }
    return {};
}

// A path inside the bundle's one folder, without that folder's name: no
// absolute paths, no "..", nothing outside the folder.
bool inner_path(std::string_view name, std::string& top, std::string& inner) {
    while (name.substr(0, 2) == "./") {
        name.remove_prefix(2);
    }
    if (name.empty() || name.front() == '/') {
        return false;
    }
    std::size_t slash = name.find('/');
    std::string_view first = name.substr(0, slash);
    if (first.empty() || first == "." || first == "..") {
        return false;
    }
    if (top.empty()) {
        top = std::string(first);
    } else if (first != top) {
        return false;
    }
    inner.clear();
    std::string_view rest = slash == std::string_view::npos ? "" : name.substr(slash + 1);
    while (!rest.empty()) {
        std::size_t next = rest.find('/');
        std::string_view part = rest.substr(0, next);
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

Status write_entry(archive* reader, const fs::path& target, mode_t mode, std::uint64_t& total) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return make_error("Could not create " + target.string() + ": " + errno_text(errno));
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
            status = make_error(std::string("The update bundle is damaged: ") +
                                archive_error_string(reader));
            break;
        }
        total += size;
        if (total > kMaxUnpackedBytes) {
            status = make_error("The update bundle unpacks to more than 2 GiB.");
            break;
        }
        // Sparse entries come with gaps: write each block at its offset.
        if (offset != written && ::lseek(fd, offset, SEEK_SET) < 0) {
            status = make_error("Could not write " + target.string() + ": " + errno_text(errno));
            break;
        }
        const char* bytes = static_cast<const char*>(block);
        std::size_t left = size;
        while (left > 0) {
            ssize_t put = ::write(fd, bytes, left);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                status =
                    make_error("Could not write " + target.string() + ": " + errno_text(errno));
                break;
            }
            bytes += put;
            left -= static_cast<std::size_t>(put);
        }
        if (!status) {
            break;
        }
        written = offset + static_cast<la_int64_t>(size);
    }
    ::close(fd);
    return status;
}

// Unpacks the bundle's folder into `into` (which exists and is empty).
Status unpack(const std::string& bundle_path, const fs::path& into) {
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), bundle_path.c_str(), 1 << 16) != ARCHIVE_OK) {
        return make_error(std::string("The update bundle could not be opened: ") +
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
            return make_error(std::string("The update bundle is damaged: ") +
                              archive_error_string(reader.get()));
        }
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || !inner_path(name, top, inner)) {
            return make_error("The update bundle holds a file outside its folder: " +
                              std::string(name != nullptr ? name : ""));
        }
        fs::path target = inner.empty() ? into : into / inner;
        mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (!inner.empty() && ::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
                return make_error("Could not create " + target.string() + ": " + errno_text(errno));
            }
            continue;
        }
        if (type != AE_IFREG || inner.empty()) {
            return make_error("The update bundle holds something other than files and folders: " +
                              std::string(name));
        }
        mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
        if (Status wrote = write_entry(reader.get(), target, mode, total); !wrote) {
            return wrote;
        }
    }
    return {};
}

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
    if (ec) {
        return make_error("Could not read " + root.string() + ": " + ec.message());
    }
    // Folders last, deepest first, so every name is on disk with its content.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (Status synced = sync_path(*it, true); !synced) {
            return synced;
        }
    }
    return {};
}

// Names beside the installed folder that only an install makes.
std::string leftover_prefix(const fs::path& root) {
    return "." + root.filename().string() + ".update-";
}

}  // namespace

Result<std::string> bundle_version(const std::string& root) {
    std::ifstream in(fs::path(root) / kVersionFileName);
    std::string version;
    if (!in || !std::getline(in, version)) {
        return make_error("The program folder " + root + " has no " + kVersionFileName + " file.");
    }
    while (!version.empty() && (version.back() == '\r' || version.back() == ' ')) {
        version.pop_back();
    }
    return version;
}

Result<std::string> installed_bundle_root(const std::string& program_path) {
    fs::path program(program_path);
    fs::path root = program.parent_path();
    std::error_code ec;
    if (program.filename() != kProgramFileName ||
        !fs::is_regular_file(root / kVersionFileName, ec)) {
        return make_error("This copy of the program in " + root.string() +
                          " was not installed from a release bundle, so it cannot update itself.");
    }
    return root.string();
}

Status install_bundle(const std::string& bundle_path, const std::string& root_text,
                      const InstallOptions& options) {
    auto proceed = [&](InstallStep step) {
        return !options.before_step || options.before_step(step);
    };
    const fs::path root = fs::path(root_text).lexically_normal();
    const fs::path parent = root.parent_path();
    const std::string prefix = leftover_prefix(root);
    auto interrupted = [] { return make_error("The install was interrupted."); };

    if (!proceed(InstallStep::clean_leftovers)) {
        return interrupted();
    }
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.is_directory()) {
            fs::remove_all(entry.path(), ec);
        }
    }

    if (!proceed(InstallStep::unpack)) {
        return interrupted();
    }
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return make_error("Could not make a folder for the update in " + parent.string() + ": " +
                          errno_text(errno));
    }
    const fs::path fresh(pattern);
    ::chmod(fresh.c_str(), 0755);
    auto fail = [&](Status status) {
        fs::remove_all(fresh, ec);
        return status;
    };
    if (Status unpacked = unpack(bundle_path, fresh); !unpacked) {
        return fail(std::move(unpacked));
    }
    if (!fs::is_regular_file(fresh / kProgramFileName, ec)) {
        return fail(make_error(std::string("The update bundle holds no ") + kProgramFileName +
                               " program."));
    }
    Result<std::string> version = bundle_version(fresh.string());
    if (!version) {
        return fail(
            make_error(std::string("The update bundle has no ") + kVersionFileName + " file."));
    }
    if (!options.expected_version.empty() && *version != options.expected_version) {
        return fail(make_error("The update bundle holds version " + *version + ", not " +
                               options.expected_version + "."));
    }

    if (!proceed(InstallStep::sync)) {
        return interrupted();
    }
    if (Status synced = sync_tree(fresh); !synced) {
        return fail(std::move(synced));
    }
    if (Status synced = sync_path(parent, true); !synced) {
        return fail(std::move(synced));
    }

    if (!proceed(InstallStep::swap)) {
        return interrupted();
    }
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0) {
        return fail(make_error("Could not put the new program in place of " + root.string() + ": " +
                               errno_text(errno)));
    }

    // From here on the new program is the installed one; what follows only
    // makes that durable and tidies up.
    if (!proceed(InstallStep::sync_swap)) {
        return interrupted();
    }
    if (Status synced = sync_path(parent, true); !synced) {
        return synced;
    }
    if (!proceed(InstallStep::remove_old)) {
        return interrupted();
    }
    fs::remove_all(fresh, ec);
    return {};
}

}  // namespace tallyfin::shell

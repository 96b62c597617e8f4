#include "analysis/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "reading/delimited_reader.hpp"
#include "reading/text.hpp"

namespace tallyfin {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : mapped_(std::exchange(other.mapped_, {})), owned_(std::move(other.owned_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        mapped_ = std::exchange(other.mapped_, {});
        owned_ = std::move(other.owned_);
    }
    return *this;
}

MappedFile::~MappedFile() {
    release();
}

void MappedFile::release() {
    if (!mapped_.empty()) {
        ::munmap(const_cast<char*>(mapped_.data()), mapped_.size());
        mapped_ = {};
    }
}

namespace {

// The file mapped read-only, or an empty view when it cannot be.
std::string_view map_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat st;
    std::string_view view;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const std::size_t size = static_cast<std::size_t>(st.st_size);
        void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (base != MAP_FAILED) {
            ::madvise(base, size, MADV_SEQUENTIAL);
            view = {static_cast<const char*>(base), size};
        }
    }
    ::close(fd);
    return view;
}

}  // namespace

Result<MappedFile> MappedFile::open(const std::string& path) {
    MappedFile file;
    file.mapped_ = map_file(path);
    if (!file.mapped_.empty()) {
        return file;
    }
    // Not mapped: read_file reads it (or names the fault).
    auto read = read_file(path);
    if (!read) {
        return read.take_error();
    }
    file.owned_ = std::make_unique<std::string>(std::move(read).value());
    return file;
}

}  // namespace tallyfin

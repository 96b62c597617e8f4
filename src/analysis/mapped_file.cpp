/*
 * Maps a regular file read-only and guards the mapping against truncation by another program: each
 * mapping claims one of a fixed set of slots that a SIGBUS handler scans, and a fault inside a
 * slot's range puts zero pages over the rest of it and sets the slot's lost flag. open reads the
 * file into memory instead when it is empty, cannot be mapped or finds no free slot. unchanged()
 * compares the lost flag, size and modification time with those taken at open.
 */
#include "analysis/mapped_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "reading/delimited_reader.hpp"
#include "reading/text.hpp"

namespace tallyfin {

namespace {

// The bus-error guard: the address ranges of the mappings being read, in
// fixed slots that the signal handler can scan without locking or
// allocating. A fault inside a range maps zero pages over the rest of it,
// marks the range as lost and lets the read go on; a fault anywhere else
// goes to the handler that was there before (by default: the program ends,
// as it would have without the guard).
struct GuardSlot {
    // begin of 0 marks a free slot; end is the mapping's end rounded up to a page.
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> lost{false};
};

// At most this many mappings are guarded at once; a further one is read into memory.
constexpr int kGuardSlots = 64;
GuardSlot g_slots[kGuardSlots];
struct sigaction g_previous_bus_handler;
std::once_flag g_guard_installed;
std::uintptr_t g_page_size = 4096;

void on_bus_error(int signal_number, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot& slot : g_slots) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
        // A slot being claimed still has end 0, so no address falls inside it until end is stored.
        if (begin == 0 || address < begin || address >= end) {
            continue;
        }
        // From the faulting page to the range's end, anonymous zero pages replace the lost file
        // pages; MAP_FIXED puts them over the mapping in place.
        const std::uintptr_t page = address & ~(g_page_size - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            slot.lost.store(true, std::memory_order_release);
            return;  // the access is made again and reads a zero
        }
        // When the zero pages cannot be mapped, the fault is passed on as one outside any range.
        break;
    }
    const struct sigaction& previous = g_previous_bus_handler;
    // Chains to the handler installed before, in whichever of its two forms it was given.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal_number, info, context);
        return;
    }
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal_number);
        return;
    }
    // Made again, the access faults with the default action.
    ::signal(SIGBUS, SIG_DFL);
}

void install_guard() {
    std::call_once(g_guard_installed, [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page > 0) {
            g_page_size = static_cast<std::uintptr_t>(page);
        }
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previous_bus_handler);
    });
}

// Takes a free slot for the range; -1 when every slot is taken.
int guard_range(std::string_view view) {
    install_guard();
    const auto begin = reinterpret_cast<std::uintptr_t>(view.data());
    // Rounding up covers the partial last page too; with 4096-byte pages a 5000-byte view starting
    // on a page boundary guards 8192 bytes.
    const std::uintptr_t end = (begin + view.size() + g_page_size - 1) & ~(g_page_size - 1);
    for (int i = 0; i < kGuardSlots; ++i) {
        std::uintptr_t free = 0;
        GuardSlot& slot = g_slots[i];
        // The compare-exchange claims a slot only while it is free, so two openers never share
        // one; lost is reset before end is published.
        if (slot.begin.compare_exchange_strong(free, begin, std::memory_order_acq_rel)) {
            slot.lost.store(false, std::memory_order_relaxed);
            slot.end.store(end, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void unguard(int slot) {
    // Clearing end first empties the range at once; the slot is free again once begin is 0.
    g_slots[slot].end.store(0, std::memory_order_release);
    g_slots[slot].begin.store(0, std::memory_order_release);
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// Each handle is exchanged out of other so that its destructor releases nothing; the atomic flag
// is copied by its loaded value.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : mapped_(std::exchange(other.mapped_, {})),
      fd_(std::exchange(other.fd_, -1)),
      guard_(std::exchange(other.guard_, -1)),
      size_(other.size_),
      modified_(other.modified_),
      owned_(std::move(other.owned_)),
      checked_utf8_(other.checked_utf8_),
      changed_(other.changed_.load()) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        mapped_ = std::exchange(other.mapped_, {});
        fd_ = std::exchange(other.fd_, -1);
        guard_ = std::exchange(other.guard_, -1);
        size_ = other.size_;
        modified_ = other.modified_;
        owned_ = std::move(other.owned_);
        checked_utf8_ = other.checked_utf8_;
        changed_ = other.changed_.load();
    }
    return *this;
}

MappedFile::~MappedFile() {
    release();
}

void MappedFile::release() {
    // The slot is given up before munmap, so the address range is no longer claimed once the
    // system may reuse it.
    if (guard_ >= 0) {
        unguard(guard_);
        guard_ = -1;
    }
    if (!mapped_.empty()) {
        ::munmap(const_cast<char*>(mapped_.data()), mapped_.size());
        mapped_ = {};
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool MappedFile::unchanged() const {
    // An empty mapping means the bytes are held in memory (or nothing was opened), which counts as
    // unchanged.
    if (mapped_.empty()) {
        return true;
    }
    if (changed_.load(std::memory_order_relaxed)) {
        return false;
    }
    struct stat st;
    // False when a page was lost, fstat fails, or size or modification time differ; that answer is
    // kept in changed_, so later calls return false without another fstat.
    const bool same = (guard_ < 0 || !g_slots[guard_].lost.load(std::memory_order_acquire)) &&
                      ::fstat(fd_, &st) == 0 && st.st_size == size_ &&
                      same_time(st.st_mtim, modified_);
    if (!same) {
        changed_.store(true, std::memory_order_relaxed);
    }
    return same;
}

const std::atomic<bool>* MappedFile::lost() const {
    return guard_ >= 0 ? &g_slots[guard_].lost : nullptr;
}

Result<MappedFile> MappedFile::open(const std::string& path, bool check_utf8) {
    auto opened = open_regular_file(path);
    if (!opened) {
        return opened.take_error();
    }
    MappedFile file;
    const struct stat& st = opened->info();
    if (st.st_size > 0) {
        const std::size_t size = static_cast<std::size_t>(st.st_size);
        void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, opened->fd(), 0);
        if (base != MAP_FAILED) {
            file.mapped_ = {static_cast<const char*>(base), size};
            file.guard_ = guard_range(file.mapped_);
            if (file.guard_ < 0) {
                file.release();  // unguarded it is not read: read below
            } else {
                ::madvise(base, size, MADV_SEQUENTIAL);
                file.fd_ = opened->release();
                file.size_ = st.st_size;
                file.modified_ = st.st_mtim;
                return file;
            }
        }
    }
    // Not mapped: read into memory from the file that was opened.
    auto read = read_whole_file(*opened, path);
    // Only the in-memory copy is checked for UTF-8 here; a mapped file is left to its caller.
    if (read && check_utf8) {
        read = text_of_bytes(std::move(read).value());
    }
    if (!read) {
        return read.take_error();
    }
    file.owned_ = std::make_unique<std::string>(std::move(read).value());
    file.checked_utf8_ = check_utf8;
    return file;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool same_file(const std::string& path, const std::optional<FileStamp>& before) {
    if (!before) {
        // A stamp that could not be taken counts as unchanged, but a path that can no longer be
        // looked at counts as changed.
        return true;
    }
    const std::optional<FileStamp> now = file_stamp(path);
    return now && now->device == before->device && now->inode == before->inode &&
           now->size == before->size && same_time(now->modified, before->modified);
}

}  // namespace tallyfin

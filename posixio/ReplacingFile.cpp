#include "posixio/ReplacingFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

namespace posixio {

namespace {

// How long a write to a reader that is behind waits before asking whether to go on.
constexpr int kWaitStepMs = 50;

std::mutex g_faultsMutex;
ReplacingFile::Faults g_faults;  // under g_faultsMutex
std::atomic<bool> g_faultsSet{false};
std::atomic<int> g_writes{0};

ReplacingFile::Faults CurrentFaults() {
    if (!g_faultsSet.load()) {
        return {};
    }
    const std::lock_guard lock(g_faultsMutex);
    return g_faults;
}

}  // namespace

int WriteAll(int fd, std::string_view bytes, const KeepGoing& keepGoing) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno;
        }
        if (keepGoing && !keepGoing()) {
            return ECANCELED;
        }
        pollfd writable{fd, POLLOUT, 0};
        ::poll(&writable, 1, kWaitStepMs);
    }
    return 0;
}

void ReplacingFile::SetFaultsForTesting(Faults faults) {
    const std::lock_guard lock(g_faultsMutex);
    g_faults = std::move(faults);
    g_writes.store(0);
    g_faultsSet.store(true);
}

namespace {

// What createReplacement() answers when the replaced file's owner cannot be passed on; no
// errno is negative.
constexpr int kOwnerNotKept = -1;

// The folder part of `path` with its closing slash, or "" for a bare name.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* FolderArgument(const std::string& folder) {
    return folder.empty() ? "." : folder.c_str();
}

// Letters and digits for a temporary name. O_EXCL and link() make the name unique; these only
// make a clash, and so another try, unlikely.
std::string RandomLetters(std::size_t count) {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<unsigned char, 8> bytes{};
    count = std::min(count, bytes.size());
    if (::getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(bytes.size())) {
        static std::atomic<std::uint64_t> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t mixed = (static_cast<std::uint64_t>(now.tv_nsec) ^
                               (static_cast<std::uint64_t>(::getpid()) << 32)) +
                              counter.fetch_add(1) * 0x9E3779B97F4A7C15u;
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mixed);
            mixed >>= 8;
        }
    }
    std::string letters;
    for (std::size_t i = 0; i < count; ++i) {
        letters.push_back(kLetters[bytes[i] % kLetters.size()]);
    }
    return letters;
}

// A temporary name exactly as long as `name`, so that a target whose path is at the limit
// still gets one beside it: ".NAME.12345678" with NAME cut to fit, or a dot and random letters
// for a short name, or one random letter for a name of one.
std::string TemporaryName(const std::string& name) {
    constexpr std::size_t kRandom = 8;
    if (name.size() <= 1) {
        return RandomLetters(1);
    }
    if (name.size() < kRandom + 2) {
        return "." + RandomLetters(name.size() - 1);
    }
    return "." + name.substr(0, name.size() - kRandom - 2) + "." + RandomLetters(kRandom);
}

// Whether this process can make a new entry in `folder`, as the replacing rename needs. Asked
// of the kernel with the process's own rights, so it covers permission bits, an immutable
// folder and a read-only file system alike.
bool FolderTakesNewFile(const std::string& folder) {
    return ::faccessat(AT_FDCWD, FolderArgument(folder), W_OK | X_OK, AT_EACCESS) == 0;
}

// Where a temporary file that is only copied from goes when the target's folder takes none.
std::string ScratchFolder() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    if (!path.ends_with('/')) {
        path.push_back('/');
    }
    return path;
}

// Gives the new file `fd` the owner, group and mode of the file it replaces; false when the
// system does not allow it.
bool TakeOverOwnerAndMode(int fd, const struct stat& replaced) {
    struct stat created {};
    if (::fstat(fd, &created) != 0) {
        return false;
    }
    if ((created.st_uid != replaced.st_uid || created.st_gid != replaced.st_gid) &&
        ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        return false;
    }
    // After the chown, which clears the set-user-ID and set-group-ID bits.
    return ::fchmod(fd, replaced.st_mode & 07777) == 0;
}

// Flushes `folder`'s entries, so that a rename in it survives a power cut. A folder this
// process may not open for reading (the rename needs only write and search permission) and a
// file system that cannot flush folders are left as they are.
int SyncFolder(const std::string& folder) {
    const int fd = ::open(FolderArgument(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

// Copies the first `size` bytes of `from` to the start of `to`: in the kernel where it can,
// through a buffer where it cannot (another file system, an older kernel).
int CopyAll(int from, int to, off_t size) {
    off_t in = 0;
    off_t out = 0;
    while (in < size) {
        const ssize_t copied =
            ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
        if (copied > 0) {
            continue;
        }
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        if (copied == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
            errno == EOPNOTSUPP) {
            break;
        }
        return errno;
    }
    std::vector<char> buffer;
    while (in < size) {
        buffer.resize(std::size_t{1} << 20);
        const ssize_t got = ::pread(
            from, buffer.data(),
            static_cast<std::size_t>(std::min<off_t>(size - in, static_cast<off_t>(buffer.size()))),
            in);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? EIO : errno;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done), in + done);
            if (put < 0 && errno != EINTR) {
                return errno;
            }
            done += put > 0 ? put : 0;
        }
        in += got;
    }
    return 0;
}

}  // namespace

ReplacingFile::~ReplacingFile() {
    discard();
}

int ReplacingFile::create(const std::string& requested) {
    discard();
    if (requested.empty()) {
        return ENOENT;
    }
    struct stat existing {};
    if (::stat(requested.c_str(), &existing) != 0) {
        return errno == ENOENT ? createReplacement(requested, nullptr) : errno;
    }
    if (!S_ISREG(existing.st_mode)) {
        return openStream(requested);
    }
    // The temporary file goes beside the file a link names, so the rename replaces that file
    // and not the link.
    std::string target = requested;
    if (char* real = ::realpath(requested.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        return errno;
    }
    if (existing.st_nlink > 1 || !FolderTakesNewFile(FolderOf(target))) {
        return openInPlace(target);
    }
    const int error = createReplacement(target, &existing);
    return error == kOwnerNotKept ? openInPlace(target) : error;
}

int ReplacingFile::openTemporary(const std::string& folder, const std::string& nameLike) {
    // Mode 0666, so that the kernel applies the umask as for any other new file. Readable too,
    // as a copy in place reads it back.
    if (!CurrentFaults().noUnnamedTemporary) {
        const int fd = ::open(FolderArgument(folder), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            return 0;
        }
        // A file system or kernel without unnamed files says so in one of these ways.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return errno;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = folder + TemporaryName(nameLike);
        // Held before the file exists, so that no moment leaves it behind on a signal.
        cleanup_.hold(temporary);
        const int fd =
            ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            const int error = errno;
            cleanup_.release();
            if (error == EEXIST) {
                continue;
            }
            return error;
        }
        temporary_ = std::move(temporary);
        fd_ = fd;
        return 0;
    }
    return EEXIST;
}

int ReplacingFile::createReplacement(const std::string& target, const struct stat* replaced) {
    // In the same folder, so the rename stays on one file system and cannot fail half done.
    if (const int error = openTemporary(FolderOf(target), NameOf(target)); error != 0) {
        return error;
    }
    if (replaced != nullptr && !TakeOverOwnerAndMode(fd_, *replaced)) {
        discard();
        return kOwnerNotKept;
    }
    path_ = target;
    kind_ = Kind::Replace;
    return 0;
}

int ReplacingFile::openInPlace(const std::string& target) {
    // Opened now, so that a file that cannot be written is told before anything is; not cut
    // short, as nothing goes into it before commit().
    const int targetFd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (targetFd < 0) {
        return errno;
    }
    const std::string folder = FolderOf(target);
    if (const int error =
            openTemporary(FolderTakesNewFile(folder) ? folder : ScratchFolder(), NameOf(target));
        error != 0) {
        ::close(targetFd);
        return error;
    }
    // Only read back, so a name is not needed.
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        cleanup_.release();
    }
    path_ = target;
    kind_ = Kind::InPlace;
    targetFd_ = targetFd;
    return 0;
}

int ReplacingFile::openStream(const std::string& target) {
    // Without O_NONBLOCK, opening a FIFO waits for a reader, and writing to one waits for the
    // reader to take the bytes, each for as long as that takes, past any wish to stop.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    path_ = target;
    kind_ = Kind::Stream;
    fd_ = fd;
    return 0;
}

int ReplacingFile::write(std::string_view bytes, const KeepGoing& keepGoing) {
    if (fd_ < 0) {
        return EBADF;
    }
    if (g_faultsSet.load()) {
        const Faults faults = CurrentFaults();
        if (faults.failingWrite != 0 && g_writes.fetch_add(1) + 1 == faults.failingWrite) {
            WriteAll(fd_, bytes.substr(0, bytes.size() / 2), keepGoing);
            return faults.writeError;
        }
    }
    return WriteAll(fd_, bytes, keepGoing);
}

int ReplacingFile::commit() {
    if (fd_ < 0) {
        return EBADF;
    }
    int error = 0;
    switch (kind_) {
        case Kind::Replace:
            error = commitReplacement();
            break;
        case Kind::InPlace:
            error = commitInPlace();
            break;
        case Kind::Stream:
            // A FIFO or a terminal has nothing to flush and says so with EINVAL.
            if (::fsync(fd_) != 0 && errno != EINVAL) {
                error = errno;
            }
            if (::close(std::exchange(fd_, -1)) != 0 && error == 0) {
                error = errno;
            }
            break;
    }
    discard();
    return error;
}

int ReplacingFile::nameTemporary() {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = FolderOf(path_) + TemporaryName(NameOf(path_));
        cleanup_.hold(temporary);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary_ = std::move(temporary);
            return 0;
        }
        // Without /proc, only a process allowed to read any file may link an open one.
        if (errno == ENOENT && ::linkat(fd_, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0) {
            temporary_ = std::move(temporary);
            return 0;
        }
        const int error = errno;
        cleanup_.release();
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
}

int ReplacingFile::commitReplacement() {
    // The bytes reach the disk before any name points at them.
    if (::fsync(fd_) != 0) {
        return errno;
    }
    // An unnamed file gets its name beside the target only now, as rename() needs one.
    if (temporary_.empty()) {
        if (const int error = nameTemporary(); error != 0) {
            return error;
        }
    }
    if (const Faults faults = CurrentFaults(); faults.whileNamed) {
        faults.whileNamed();
    }
    if (::close(std::exchange(fd_, -1)) != 0) {
        return errno;
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        return errno;
    }
    temporary_.clear();
    cleanup_.release();
    return SyncFolder(FolderOf(path_));
}

int ReplacingFile::commitInPlace() {
    // A write the disk refuses late (a full thin volume, a network file system) shows here,
    // before the target is touched.
    if (::fsync(fd_) != 0) {
        return errno;
    }
    struct stat written {};
    struct stat earlier {};
    if (::fstat(fd_, &written) != 0 || ::fstat(targetFd_, &earlier) != 0) {
        return errno;
    }
    // The room for the new bytes is taken before the first of them goes in, so a disk that
    // cannot hold them, or a size limit, leaves the file as it was. A file system that cannot
    // reserve is written all the same.
    if (written.st_size > 0) {
        const int reserveError = CurrentFaults().reserveError;
        int error = reserveError;
        if (reserveError == 0 && ::fallocate(targetFd_, 0, 0, written.st_size) != 0) {
            error = errno;
        }
        if (error != 0 && error != EOPNOTSUPP && error != ENOSYS) {
            // A reservation that failed partway may have made the file longer.
            struct stat now {};
            const bool grew = ::fstat(targetFd_, &now) == 0 && now.st_size != earlier.st_size;
            if (grew && ::ftruncate(targetFd_, earlier.st_size) != 0) {
                // Still the reservation's error is the one to tell.
            }
            return error;
        }
    }
    if (const int error = CopyAll(fd_, targetFd_, written.st_size); error != 0) {
        return error;
    }
    if (::ftruncate(targetFd_, written.st_size) != 0 || ::fsync(targetFd_) != 0) {
        return errno;
    }
    return ::close(std::exchange(targetFd_, -1)) == 0 ? 0 : errno;
}

void ReplacingFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (targetFd_ >= 0) {
        ::close(targetFd_);
        targetFd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    cleanup_.release();
}

}  // namespace posixio

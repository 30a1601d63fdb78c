#include "posixio/ReplacingFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace posixio {

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

namespace {

// What createTemporary() answers when the replaced file's owner cannot be passed on; no errno
// is negative.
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

// Eight letters or digits for a temporary name. O_EXCL makes the name unique; these only make
// a clash, and so another try, unlikely.
std::string RandomSuffix() {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<unsigned char, 8> bytes{};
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
    std::string suffix;
    for (const unsigned char byte : bytes) {
        suffix.push_back(kLetters[byte % kLetters.size()]);
    }
    return suffix;
}

// Whether this process can make a new entry in `folder`, as the replacing rename needs. Asked
// of the kernel with the process's own rights, so it covers permission bits, an immutable
// folder and a read-only file system alike.
bool FolderTakesNewFile(const std::string& folder) {
    return ::faccessat(AT_FDCWD, FolderArgument(folder), W_OK | X_OK, AT_EACCESS) == 0;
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
        return errno == ENOENT ? createTemporary(requested, nullptr) : errno;
    }
    if (!S_ISREG(existing.st_mode)) {
        return openExisting(requested, Kind::Stream, 0);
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
        return openExisting(target, Kind::InPlace, O_TRUNC);
    }
    const int error = createTemporary(target, &existing);
    return error == kOwnerNotKept ? openExisting(target, Kind::InPlace, O_TRUNC) : error;
}

int ReplacingFile::createTemporary(const std::string& target, const struct stat* replaced) {
    // In the same folder, so the rename stays on one file system and cannot fail half done.
    // A long name is cut short, so that a target whose name is close to the limit of 255 bytes
    // still gets a temporary file.
    const std::string stem = FolderOf(target) + "." + NameOf(target).substr(0, 200) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = stem + RandomSuffix();
        // Mode 0666, so that the kernel applies the umask as for any other new file.
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        if (replaced != nullptr && !TakeOverOwnerAndMode(fd, *replaced)) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return kOwnerNotKept;
        }
        path_ = target;
        temporary_ = std::move(temporary);
        kind_ = Kind::Temporary;
        fd_ = fd;
        return 0;
    }
    return EEXIST;
}

int ReplacingFile::openExisting(const std::string& target, Kind kind, int flags) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | flags);
    if (fd < 0) {
        return errno;
    }
    path_ = target;
    kind_ = kind;
    fd_ = fd;
    return 0;
}

int ReplacingFile::commit() {
    if (fd_ < 0) {
        return EBADF;
    }
    int error = 0;
    // The bytes reach the disk before the name points at them; a FIFO or a terminal has
    // nothing to flush and says so with EINVAL.
    if (::fsync(fd_) != 0 && !(kind_ == Kind::Stream && errno == EINVAL)) {
        error = errno;
    }
    if (::close(fd_) != 0 && error == 0) {
        error = errno;
    }
    fd_ = -1;
    if (error != 0 || kind_ != Kind::Temporary) {
        discard();
        return error;
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = errno;
        discard();
        return error;
    }
    temporary_.clear();
    return SyncFolder(FolderOf(path_));
}

void ReplacingFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace posixio

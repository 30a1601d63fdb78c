/*
 * Reads device and inode with stat for a path and fstat for a descriptor, so both results compare
 * equal when they lead to one file.
 */
#include "posixio/FileIdentity.h"

#include <sys/stat.h>

namespace posixio {

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<FileIdentity> IdentityOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace posixio

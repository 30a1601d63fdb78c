#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace posixio {

// What tells one file from another whatever its names: the device and the inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file `path` names, following links; none when it cannot be had.
std::optional<FileIdentity> IdentityOf(const std::string& path);
// The identity of the file open as `fd`.
std::optional<FileIdentity> IdentityOf(int fd);

}  // namespace posixio

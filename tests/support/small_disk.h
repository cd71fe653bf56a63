#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace qelt::test {

// A tmpfs of a given size mounted on a directory, unmounted at the end. Mounting needs
// root; where it is not allowed, mounted() is false and the test should skip.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& where, const std::string& size) : where_(where)
    {
        std::filesystem::create_directories(where_);
        const std::string options = "size=" + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return where_; }

    // Makes the disk read-only, keeping what it holds.
    bool makeReadOnly() const
    {
        return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    // Fills the disk with a file of its own until about `room` bytes are left (whole pages).
    bool leaveRoom(std::uint64_t room) const
    {
        struct statvfs info {};
        if (::statvfs(where_.c_str(), &info) != 0)
            return false;
        const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
        if (free < room)
            return false;
        std::ofstream filler(where_ / ".filler", std::ios::binary);
        const std::vector<char> block(4096, 'f');
        for (std::uint64_t left = free - room; left > 0;) {
            const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
            filler.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        filler.close();
        return static_cast<bool>(filler);
    }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace qelt::test

#include "base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelt {

namespace {

// The temporary names a signal handler must remove. A handler may not allocate or lock, so
// the names live in a fixed table: a slot is claimed (1), filled, then published (2); the
// handler reads published slots only. A name that finds no slot is still removed by its
// owner, only not on a signal.
constexpr int kSlots = 256;
constexpr std::size_t kNameBytes = 4096;
struct Slot {
    std::atomic<int> state{0};
    char name[kNameBytes];
};
Slot slots[kSlots];

int publish(const std::string& name)
{
    if (name.size() >= kNameBytes)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void withdraw(int slot)
{
    if (slot >= 0)
        slots[slot].state.store(0);
}

std::atomic<std::uint64_t> nextTemporary{0};

// The folder of a path, for syncing the rename into it.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

extern "C" void endOnSignal(int signal)
{
    removeTemporaryFiles();
    ::_exit(128 + signal);
}

extern "C" void endAsByDefault(int signal)
{
    removeTemporaryFiles();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

AtomicFile::~AtomicFile()
{
    abandon();
}

bool AtomicFile::fail(int error)
{
    if (error_ == 0)
        error_ = error != 0 ? error : EIO;
    return false;
}

std::string AtomicFile::reason() const
{
    return error_ == 0 ? std::string() : std::string(std::strerror(error_));
}

bool AtomicFile::open(const std::string& path)
{
    abandon();
    path_ = path;
    error_ = 0;
    const std::string prefix = path + ".part-" + std::to_string(::getpid()) + "-";
    while (true) {
        temporary_ = prefix + std::to_string(nextTemporary++);
        // The name is published before the file exists, so that a signal at any moment
        // finds every temporary file there is.
        slot_ = publish(temporary_);
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            return true;
        const int error = errno;
        withdraw(slot_);
        slot_ = -1;
        if (error != EEXIST) {
            temporary_.clear();
            return fail(error);
        }
    }
}

bool AtomicFile::write(const void* data, std::size_t size)
{
    if (error_ != 0 || fd_ < 0)
        return fail(EBADF);
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd_, at, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        // A write that takes nothing and reports nothing: the device is full.
        if (written == 0)
            return fail(ENOSPC);
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool AtomicFile::commit()
{
    if (error_ != 0 || fd_ < 0) {
        fail(EBADF);
        abandon();
        return false;
    }
    // The data reaches the disk before the name does; a failed sync or close loses the file.
    const bool synced = ::fsync(fd_) == 0 || fail(errno);
    const bool closed = ::close(fd_) == 0 || fail(errno);
    fd_ = -1;
    if (!synced || !closed || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        fail(errno);
        abandon();
        return false;
    }
    withdraw(slot_);
    slot_ = -1;
    temporary_.clear();
    // The rename itself is made lasting by syncing the folder; file systems that cannot
    // sync a folder say EINVAL, and the file is complete under its name either way.
    const int folder = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        const bool ok = ::fsync(folder) == 0 || errno == EINVAL;
        const int error = errno;
        ::close(folder);
        if (!ok)
            return fail(error);
    }
    return true;
}

void AtomicFile::abandon()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    withdraw(slot_);
    slot_ = -1;
}

void removeTemporaryFiles() noexcept
{
    for (Slot& slot : slots)
        if (slot.state.load() == 2)
            ::unlink(slot.name);
}

void removeTemporaryFilesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = endOnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM})
        ::sigaction(signal, &action, nullptr);
}

void removeTemporaryFilesOnTermination()
{
    struct sigaction current {};
    if (::sigaction(SIGTERM, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return;
    struct sigaction action {};
    action.sa_handler = endAsByDefault;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace qelt

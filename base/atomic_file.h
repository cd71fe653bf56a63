#pragma once

#include <cstddef>
#include <string>

namespace qelt {

// A file that appears under its final name complete or not at all. It is written under a
// temporary name beside the final one ("NAME.part-PID-N"); commit() syncs and closes it and
// renames it into place, so an earlier file of that name stays until the new one is whole.
// A file that is not committed is removed, also when the process is ended by a signal that
// calls removeTemporaryFiles().
//
// Every step is checked. The first failure is kept: reason() is the system's text for it
// ("No space left on device"), and every later write or commit fails at once.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Creates the temporary file for path; false if it cannot be made.
    bool open(const std::string& path);
    // Writes all of the bytes at the current position.
    bool write(const void* data, std::size_t size);
    // Syncs, closes and renames the file into place.
    bool commit();
    // Removes the temporary file without touching the final name.
    void abandon();

    bool failed() const { return error_ != 0; }
    // The system's reason of the first failure.
    std::string reason() const;
    // The descriptor of the open temporary file, -1 when none is open.
    int descriptor() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    bool fail(int error);

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    int error_ = 0;
    int slot_ = -1;
};

// Removes every temporary file of an AtomicFile that is still open. Only async-signal-safe
// calls: meant for handlers of SIGINT and SIGTERM that end the process afterwards.
void removeTemporaryFiles() noexcept;

// Makes SIGINT and SIGTERM remove the temporary files and end the process with status
// 128 + the signal's number (130, 143).
void removeTemporaryFilesOnSignals();

// For a library in a host process (the Python extension): where SIGTERM still has its
// default action, it removes the temporary files first and then ends the process as it
// would have. A handler the host installed is left alone.
void removeTemporaryFilesOnTermination();

}  // namespace qelt

#pragma once

#include "tests/support/scratch_directory.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qelt::test {

// How a program run ended and what it printed.
struct ProgramRun {
    int status = -1;  // the exit status, -1 if it died of a signal
    int signal = 0;   // the signal that ended it, 0 if it exited
    std::string out;
    std::string err;
    long peakKiB = 0;  // the child's peak resident memory (it includes the parent's at the fork)
    double seconds = 0;
};

inline std::string readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program started in a working directory with the given arguments (no shell in between),
// its standard input empty or the file given, and its standard output going to a file: by
// default one of its own, or the file given (for instance /dev/full).
class ProgramProcess {
public:
    ProgramProcess(const std::string& program, const std::filesystem::path& workDir,
                   const std::vector<std::string>& args, const std::filesystem::path& outPath = {},
                   const std::filesystem::path& inPath = "/dev/null")
        : outPath_(outPath.empty() ? io_.path() / "out.txt" : outPath)
    {
        const std::filesystem::path errPath = io_.path() / "err.txt";
        // Everything the child needs is made before the fork: after it, only system calls.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        start_ = std::chrono::steady_clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open(inPath.c_str(), O_RDONLY);
            const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
                ::chdir(workDir.c_str()) != 0)
                ::_exit(127);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~ProgramProcess()
    {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    pid_t pid() const { return pid_; }

    ProgramRun wait()
    {
        ProgramRun run;
        int status = 0;
        rusage usage{};
        if (pid_ > 0 && ::wait4(pid_, &status, 0, &usage) == pid_) {
            waited_ = true;
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            run.peakKiB = usage.ru_maxrss;
            if (WIFEXITED(status))
                run.status = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                run.signal = WTERMSIG(status);
        }
        if (outPath_.parent_path() == io_.path())
            run.out = readWholeFile(outPath_);
        run.err = readWholeFile(io_.path() / "err.txt");
        return run;
    }

private:
    ScratchDirectory io_;
    std::filesystem::path outPath_;
    pid_t pid_ = -1;
    bool waited_ = false;
    std::chrono::steady_clock::time_point start_;
};

// Runs a program to its end.
inline ProgramRun runProgram(const std::string& program, const std::filesystem::path& workDir,
                             const std::vector<std::string>& args, const std::filesystem::path& outPath = {},
                             const std::filesystem::path& inPath = "/dev/null")
{
    return ProgramProcess(program, workDir, args, outPath, inPath).wait();
}

}  // namespace qelt::test

#pragma once

#include "engine/progress.h"

#include <cstdio>
#include <string>

namespace qelt::test {

// Collects what an operation prints.
class Output {
public:
    Output() : file_(std::tmpfile()) {}
    ~Output() { std::fclose(file_); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    ProgressSink sink() const { return ProgressSink{file_}; }
    std::string text() const
    {
        std::fflush(file_);
        std::rewind(file_);
        std::string all;
        for (int c; (c = std::fgetc(file_)) != EOF;)
            all.push_back(static_cast<char>(c));
        return all;
    }

private:
    std::FILE* file_;
};

}  // namespace qelt::test

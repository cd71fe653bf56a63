#pragma once

#include "base/progress.h"

#include <string>

namespace qelt::test {

// Collects what an operation prints.
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // A sink that writes into this capture; it must not outlive it.
    ProgressSink sink() { return ProgressSink([this](std::string_view text) { text_.append(text); }); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace qelt::test

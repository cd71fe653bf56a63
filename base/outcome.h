#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qelt {

// Why something failed: the message names the input and the system's reason.
struct Failure {
    std::string reason;
};

// A value, or why it could not be had.
template <typename T = void>
class Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}
    Outcome(Failure failure) : reason_(std::move(failure.reason)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // Empty when ok().
    const std::string& error() const { return reason_; }

private:
    std::optional<T> value_;
    std::string reason_;
};

// Done, or why not.
template <>
class Outcome<void> {
public:
    Outcome() = default;
    Outcome(Failure failure) : failed_(true), reason_(std::move(failure.reason)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // Empty when ok().
    const std::string& error() const { return reason_; }

private:
    bool failed_ = false;
    std::string reason_;
};

}  // namespace qelt

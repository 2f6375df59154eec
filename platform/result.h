// The program's one result for what can fail for a reason a person must read: the
// value, or that reason ("/tmp/absent: No such file or directory"). Verdicts have
// enums of their own (run_judge.h, write_job.h), errno stays inside platform/, and
// the documented integer results of the serial port, the handshake and the
// programmer runner stay as they are at their own edge.
#pragma once
#include <optional>
#include <string>
#include <utility>

// What a failed result carries: why, in words for the user.
struct Failure {
    std::string reason;
};
inline Failure Fail(std::string reason) { return {std::move(reason)}; }

template <typename T = void> class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : reason_(std::move(failure.reason)) {}

    bool Ok() const { return value_.has_value(); }
    explicit operator bool() const { return Ok(); }
    // The value; only when Ok().
    const T& operator*() const& { return *value_; }
    T& operator*() & { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }
    // Why there is no value; empty when there is one.
    const std::string& Reason() const { return reason_; }

private:
    std::optional<T> value_;
    std::string reason_;
};

// A step that gives nothing but can fail.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : ok_(false), reason_(std::move(failure.reason)) {}

    bool Ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& Reason() const { return reason_; }

private:
    bool ok_ = true;
    std::string reason_;
};

// Done, without a value.
inline Result<void> Done() { return {}; }

// What a step that can fail gives back: its value, or the reason the user is told
// why there is none ("records file /x: the disk is full"). Verdicts that callers
// decide on are enums of their own; errno stays inside platform/.
#pragma once
#include <optional>
#include <string>
#include <utility>

// The reason of a failed step; Result<T> takes it for its failure.
struct Failure {
    std::string reason;
};
inline Failure Fail(std::string reason) { return {std::move(reason)}; }

template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : reason_(std::move(failure.reason)) {}

    bool Ok() const { return value_.has_value(); }
    explicit operator bool() const { return Ok(); }
    // The value; only when Ok().
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // Why there is no value; empty when there is one.
    const std::string& Reason() const { return reason_; }

private:
    std::optional<T> value_;
    std::string reason_;
};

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

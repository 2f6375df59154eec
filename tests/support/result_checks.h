// A Result<T> in a test's check: its value (or nothing) with its reason in why, so
// that a failed check prints the reason the user would be told.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "result.h"

inline bool Took(const Result<void>& result, std::string& why) {
    why = result.Reason();
    return result.Ok();
}

template <typename T> std::optional<T> Took(const Result<T>& result, std::string& why) {
    why = result.Reason();
    return result ? std::optional<T>(*result) : std::nullopt;
}

// The value into into; false, with the reason in why, when there is none.
template <typename T> bool TookInto(Result<T> result, T& into, std::string& why) {
    why = result.Reason();
    if (result)
        into = std::move(*result);
    return result.Ok();
}

// What was opened, or null with the reason in why.
template <typename T> std::unique_ptr<T> Opened(Result<std::unique_ptr<T>> result, std::string& why) {
    why = result.Reason();
    return result ? std::move(*result) : nullptr;
}

#pragma once
// A value or the text of the error that prevented it. Expected failures travel as values;
// nothing thrown crosses a C or GTK callback.
#include <optional>
#include <string>
#include <utility>

namespace duvarel {

struct Error {
    std::string text;
};

template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}           // NOLINT(google-explicit-constructor)
    Result(Error error) : error_(std::move(error.text)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return error_; }

private:
    std::optional<T> value_;
    std::string error_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() {
    return Unit{};
}

}  // namespace duvarel

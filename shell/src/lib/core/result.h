#pragma once
// A value or the text of the error that prevented it. Expected failures travel as values;
// nothing thrown crosses a C or GTK callback.
#include <optional>
#include <string>
#include <utility>

namespace duvarel {

// What kind of failure an error is, for callers that act on it; its text is for people.
enum class ErrorKind {
    Unspecified,
    Settings,              // the updater cannot be made from its settings
    Transport,             // the HTTP client: connecting, TLS, redirects, a broken or too slow transfer
    HttpStatus,            // an answer outside 200 to 299
    TooLarge,              // an answer or a package above its limit
    Manifest,              // the update server's answer is no usable manifest
    ManifestTrust,         // a manifest whose signature, expiry or version the client refuses
    Encoding,              // a key or signature that is not Base64, UTF-8 or in minisign's format
    UnsupportedAlgorithm,  // a key or signature of another algorithm
    WrongKey,              // signed with another key than the configured one
    BadSignature,          // the signature does not verify
    SignedVersion,         // signed for another version than the one announced
    PackageFormat,         // a package of no known kind, a refused archive, no installer inside
    CannotStart,           // an installer this system cannot start
    System,                // the operating system's error, with " (os error {n})"
    InstallFailed,         // the system's package installer refused or failed
    Declined,              // the player dismissed the system's password prompt: an answer, no failure
};

struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::Unspecified;
};

template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return error_.text; }
    ErrorKind error_kind() const { return error_.kind; }
    // The error as it is, kind included, to pass it on.
    const Error& failure() const { return error_; }

private:
    std::optional<T> value_;
    Error error_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() {
    return Unit{};
}

}  // namespace duvarel

#pragma once
// Errors inside a program are exceptions derived from platform::Error, which
// carries the same three facts an error object carries across a process
// boundary: a domain, a code and a description.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// The error value that crosses process boundaries: domain, code and user
// information. The description lives in the user information under
// kLocalizedDescriptionKey, as the platform's error object keeps it.
struct ErrorObject {
    static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

    std::string domain;
    int64_t code = 0;
    nlohmann::json userInfo = nlohmann::json::object();

    ErrorObject() = default;
    ErrorObject(std::string domain, int64_t code, std::string description = {});

    // The description in the user information, or the platform's generic
    // text "The operation couldn't be completed. (<domain> error <code>.)".
    std::string localizedDescription() const;
    // How the platform prints it in a log line:
    // Error Domain=<domain> Code=<code> "<localized description>".
    std::string description() const;
    bool operator==(const ErrorObject&) const = default;
};

class Error : public std::runtime_error {
public:
    Error(std::string domain, int64_t code, const std::string& description);
    explicit Error(const ErrorObject& object);

    const std::string& domain() const { return object_.domain; }
    int64_t code() const { return object_.code; }
    const ErrorObject& object() const { return object_; }

private:
    ErrorObject object_;
};

// The log-line text of a failure: an Error's description(), else what().
std::string errorDescription(const std::exception& failure);
// The text a failure shows the user: an Error's localizedDescription(),
// else what().
std::string localizedErrorDescription(const std::exception& failure);

// Thrown by checkCancellation() inside a cancelled task.
class CancellationError : public Error {
public:
    CancellationError();
};

}  // namespace platform

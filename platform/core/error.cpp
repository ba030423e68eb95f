#include "platform/core/error.hpp"

namespace platform {

ErrorObject::ErrorObject(std::string d, int64_t c, std::string description)
    : domain(std::move(d)), code(c) {
    if (!description.empty()) userInfo[kLocalizedDescriptionKey] = std::move(description);
}

std::string ErrorObject::localizedDescription() const {
    if (userInfo.is_object()) {
        auto it = userInfo.find(kLocalizedDescriptionKey);
        if (it != userInfo.end() && it->is_string()) return it->get<std::string>();
    }
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

std::string ErrorObject::description() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription() + "\"";
}

std::string errorDescription(const std::exception& failure) {
    if (auto* error = dynamic_cast<const Error*>(&failure)) return error->object().description();
    return failure.what();
}

std::string localizedErrorDescription(const std::exception& failure) {
    if (auto* error = dynamic_cast<const Error*>(&failure)) return error->object().localizedDescription();
    return failure.what();
}

Error::Error(std::string domain, int64_t code, const std::string& description)
    : std::runtime_error(description), object_(std::move(domain), code, description) {}

Error::Error(const ErrorObject& object)
    : std::runtime_error(object.localizedDescription()), object_(object) {}

CancellationError::CancellationError() : Error("Swift.CancellationError", 1, "The task was cancelled.") {}

}  // namespace platform

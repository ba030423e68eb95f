#include "service/language_name.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace quillo {

std::string_view rawValue(LanguageName name) {
    switch (name) {
    case LanguageName::objc: return "objc";
    case LanguageName::objcpp: return "obj-c++";
    case LanguageName::swift: return "swift";
    case LanguageName::plaintext: break;
    }
    return "plaintext";
}

std::optional<LanguageName> languageNameFromRawValue(std::string_view raw) {
    for (auto name : {LanguageName::objc, LanguageName::objcpp, LanguageName::swift, LanguageName::plaintext}) {
        if (rawValue(name) == raw) return name;
    }
    return std::nullopt;
}

LanguageName languageNameFromFilePath(std::string_view path) {
    // Trailing slashes do not end a component, as the platform's path rules have it.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = component.rfind('.');
    std::string extension(dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "m" || extension == "h") return LanguageName::objc;
    if (extension == "mm") return LanguageName::objcpp;
    if (extension == "swift") return LanguageName::swift;
    return LanguageName::plaintext;
}

}  // namespace quillo

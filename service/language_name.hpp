#pragma once
// The language of a source file, named from its path's extension.
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

enum class LanguageName { objc, objcpp, swift, plaintext };

// "objc", "obj-c++", "swift", "plaintext".
std::string_view rawValue(LanguageName name);
// Exact, case-sensitive; none for any other text.
std::optional<LanguageName> languageNameFromRawValue(std::string_view raw);
// By the last path component's extension, case-insensitive: m and h are
// objc, mm objcpp, swift swift, anything else plaintext.
LanguageName languageNameFromFilePath(std::string_view path);

}  // namespace quillo

#pragma once
// Which files completion checks the extension's menu command for: those
// whose name ends in one of the source extensions, compared exactly.
#include <filesystem>

namespace quillo {

bool isSourceCodePathExtension(const std::filesystem::path& path);

}  // namespace quillo

#include "quillo/autocomplete/source_code_files.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quillo {

bool isSourceCodePathExtension(const std::filesystem::path& path) {
    static const std::vector<std::string> extensions = {"mm",   "m",    "c",     "cpp",  "cc",  "cxx", "h",
                                                        "hpp",  "hxx",  "hh",    "swift", "json", "xml", "html",
                                                        "css",  "js",   "md",    "yaml", "yml", "sh",  "py"};
    std::string name = path.filename().string();
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

}  // namespace quillo

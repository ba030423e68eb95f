#pragma once
// Opens a link from an answer after the link policy let it through.
#include <functional>
#include <string>

namespace quillo {

// True when the address was handed to the desktop (or the opener in use).
bool openLink(const std::string& url);

// Replaces the desktop for tests; nullptr restores it.
void setLinkOpener(std::function<void(const std::string&)> opener);

}  // namespace quillo

#pragma once
// The one rule for addresses from answers: what parses as a URL, which links
// open (http, https and mailto only) and which images load (https only).
// Everything else shows as plain text.
#include <optional>
#include <string>
#include <string_view>

namespace quillo::LinkPolicy {

// The address when `text` is a well-formed URL reference (absolute or
// relative): no spaces, control characters or characters a URL cannot hold,
// percent signs followed by two hex digits, a well-formed scheme if any.
std::optional<std::string> parseURL(std::string_view text);

// The scheme in lower case; empty when the address has none.
std::string schemeOf(std::string_view url);

// Links open only over http, https and mailto.
bool mayOpen(std::string_view url);

// Images in answers load only over https.
bool mayLoadImage(std::string_view url);

// The text with each bidirectional control (U+202A to U+202E, U+2066 to
// U+2069) written out as "<U+202E>", so a link's text and target, or a
// server's message, cannot be made to read backwards.
std::string showingBidiControls(std::string_view text);

// The address with its host as it will be reached, in punycode, when a label
// of the host mixes scripts (Latin with Cyrillic or Greek, say), so that a
// look-alike host cannot pass for the one it imitates; otherwise as written.
std::string showingLookAlikeHost(std::string_view url);

// The host the address reaches, percent-decoded and shown as
// showingLookAlikeHost and showingBidiControls show it; empty when it has
// none.
std::string shownHost(std::string_view url);

}  // namespace quillo::LinkPolicy

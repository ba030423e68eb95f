#include "quillo/markdown/link_policy.hpp"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <optional>

namespace quillo::LinkPolicy {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isURLCharacter(unsigned char c) {
    if (c >= 0x80) return true;  // non-ASCII is percent-encoded when used
    if (std::isalnum(c)) return true;
    switch (c) {
    case '-': case '.': case '_': case '~':                       // unreserved
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':  // gen-delims
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':              // sub-delims
        return true;
    default:
        return false;
    }
}

// Whether the label's letters come from more than one script. The scripts
// written together in one word (Han with Hiragana and Katakana, Han with
// Hangul) count as one.
bool mixesScripts(const QString& label) {
    std::optional<QChar::Script> seen;
    for (const uint code : label.toUcs4()) {
        QChar::Script script = QChar::script(code);
        if (script == QChar::Script_Common || script == QChar::Script_Inherited) continue;
        if (script == QChar::Script_Hiragana || script == QChar::Script_Katakana || script == QChar::Script_Hangul)
            script = QChar::Script_Han;
        if (seen && *seen != script) return true;
        seen = script;
    }
    return false;
}

}  // namespace

std::optional<std::string> parseURL(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
            i += 2;
            continue;
        }
        if (!isURLCharacter(c)) return std::nullopt;
    }
    const size_t colon = text.find(':');
    const size_t slash = text.find_first_of("/?#");
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        // A scheme: a letter, then letters, digits, "+", "-" or ".".
        if (colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
        for (size_t i = 1; i < colon; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        }
    }
    return std::string(text);
}

std::string schemeOf(std::string_view url) {
    const size_t colon = url.find(':');
    const size_t slash = url.find_first_of("/?#");
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) return {};
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

bool mayOpen(std::string_view url) {
    if (!parseURL(url)) return false;
    const std::string scheme = schemeOf(url);
    if (scheme == "mailto") return url.size() > 7;
    // A web address needs a host.
    if (scheme != "http" && scheme != "https") return false;
    const std::string_view rest = url.substr(scheme.size() + 1);
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
}

bool mayLoadImage(std::string_view url) {
    return mayOpen(url) && schemeOf(url) == "https";
}

std::string showingBidiControls(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // U+202A..U+202E are E2 80 AA..AE in UTF-8; U+2066..U+2069 are E2 81 A6..A9.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if ((second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
                const unsigned code = 0x2000 | ((second & 0x3F) << 6) | (third & 0x3F);
                out += "<U+";
                for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
                out += '>';
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

namespace {

struct HostRange {
    size_t start = 0;
    size_t end = 0;
};

// Where the host stands: after "//" and any user part, up to a port, path,
// query or fragment. An IPv6 address keeps its brackets.
std::optional<HostRange> hostRangeOf(std::string_view url) {
    const size_t slashes = url.find("//");
    if (slashes == std::string_view::npos || slashes != schemeOf(url).size() + 1) return std::nullopt;
    const size_t start = slashes + 2;
    const size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
    size_t hostStart = start;
    if (const size_t at = url.substr(start, authorityEnd - start).rfind('@'); at != std::string_view::npos)
        hostStart = start + at + 1;
    if (hostStart < authorityEnd && url[hostStart] == '[') {
        const size_t close = url.find(']', hostStart);
        return HostRange{hostStart, close < authorityEnd ? close + 1 : authorityEnd};
    }
    return HostRange{hostStart, std::min(url.find(':', hostStart), authorityEnd)};
}

}  // namespace

std::string showingLookAlikeHost(std::string_view url) {
    const auto range = hostRangeOf(url);
    if (!range || (range->start < range->end && url[range->start] == '[')) return std::string(url);  // none, or IPv6
    const QString host =
        QUrl::fromPercentEncoding(QByteArray(url.data() + range->start, int(range->end - range->start)));
    const auto labels = host.split('.');
    if (std::none_of(labels.begin(), labels.end(), mixesScripts)) return std::string(url);
    const QByteArray reached = QUrl::toAce(host);
    if (reached.isEmpty()) return std::string(url);
    return std::string(url.substr(0, range->start)) + reached.toStdString() + std::string(url.substr(range->end));
}

std::string shownHost(std::string_view url) {
    const std::string shown = showingLookAlikeHost(url);
    const auto range = hostRangeOf(shown);
    if (!range) return {};
    const QString host =
        QUrl::fromPercentEncoding(QByteArray(shown.data() + range->start, int(range->end - range->start)));
    return showingBidiControls(host.toStdString());
}

}  // namespace quillo::LinkPolicy

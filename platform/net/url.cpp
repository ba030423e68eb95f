#include "platform/net/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform::net {

namespace {

struct Parts {
    std::string scheme;
    std::string host;
    std::string port;
};

// A URL's scheme, host and port, read here rather than by libcurl, which
// the network thread loads only for the first transfer: these rules are
// asked on the main thread. What libcurl reads alike is read alike (IPv4
// numbers in any of their forms, IPv6 in its shortest form, the user part
// left out); what could be read two ways (a "%" or a backslash in the host, a
// space anywhere, a scheme without "//") is refused.
std::optional<Parts> parse(const std::string& url) {
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return std::nullopt;
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return std::nullopt;
    std::string scheme = url.substr(0, schemeEnd);
    for (char& c : scheme) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return std::nullopt;
        c = static_cast<char>(std::tolower(u));
    }
    std::string_view authority(url);
    authority.remove_prefix(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('\\') != std::string_view::npos) return std::nullopt;
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string host;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string literal(authority.substr(1, close - 1));
        in6_addr address{};
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_pton(AF_INET6, literal.c_str(), &address) != 1 || !inet_ntop(AF_INET6, &address, text, sizeof text))
            return std::nullopt;
        host = std::string("[") + text + "]";
        rest = authority.substr(close + 1);
    } else {
        const size_t colon = authority.find(':');
        host = std::string(authority.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
        if (host.empty()) return std::nullopt;
        for (char& c : host) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x80 && !std::isalnum(u) && c != '.' && c != '-' && c != '_' && c != '~') return std::nullopt;
            c = static_cast<char>(std::tolower(u));
        }
        // A number in any form inet_aton reads (127.1, 0x7f.0.0.1, 2130706433)
        // is the address it names.
        in_addr address{};
        const bool numeric = std::isdigit(static_cast<unsigned char>(host[0])) &&
                             host.find_first_not_of("0123456789abcdefx.") == std::string::npos;
        if (numeric && inet_aton(host.c_str(), &address) == 1) {
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &address, text, sizeof text)) host = text;
        }
    }

    std::string port;
    if (!rest.empty()) {
        if (rest[0] != ':') return std::nullopt;
        rest.remove_prefix(1);
        if (rest.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        if (!rest.empty()) {
            const std::string_view digits = rest.substr(std::min(rest.find_first_not_of('0'), rest.size()));
            if (digits.size() > 5) return std::nullopt;
            const long value = digits.empty() ? 0 : std::stol(std::string(digits));
            if (value > 65535) return std::nullopt;
            port = std::to_string(value);
        }
    }
    if (port.empty()) {
        if (scheme == "https") port = "443";
        if (scheme == "http") port = "80";
    }
    return Parts{scheme, host, port};
}

bool isLoopback(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

}  // namespace

std::string originOf(const std::string& url) {
    auto parts = parse(url);
    if (!parts) return {};
    return parts->scheme + "://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
}

std::string hostOf(const std::string& url) {
    auto parts = parse(url);
    if (!parts) return {};
    const bool defaultPort = (parts->scheme == "https" && parts->port == "443") ||
                             (parts->scheme == "http" && parts->port == "80");
    return defaultPort || parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
}

std::optional<URLError::Code> checkURL(const std::string& url) {
    auto parts = parse(url);
    if (!parts) return URLError::badURL;
    if (parts->scheme == "https") return std::nullopt;
    if (parts->scheme != "http") return URLError::unsupportedURL;
    if (isLoopback(parts->host)) return std::nullopt;
    return URLError::insecureConnectionRefused;
}

}  // namespace platform::net

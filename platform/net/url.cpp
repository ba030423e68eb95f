#include "platform/net/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform::net {

namespace {

struct Parts {
    std::string scheme;
    std::string host;
    std::string port;
};

std::optional<Parts> parse(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
        std::string value(text);
        curl_free(text);
        return value;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    if (!scheme || !host) return std::nullopt;
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::transform(host->begin(), host->end(), host->begin(), [](unsigned char c) { return std::tolower(c); });
    return Parts{*scheme, *host, port.value_or("")};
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
    return parts->scheme + "://" + parts->host + ":" + parts->port;
}

std::string hostOf(const std::string& url) {
    auto parts = parse(url);
    if (!parts) return {};
    const bool defaultPort = (parts->scheme == "https" && parts->port == "443") ||
                             (parts->scheme == "http" && parts->port == "80");
    return defaultPort ? parts->host : parts->host + ":" + parts->port;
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

#include "platform/net/url.hpp"

#include <gtest/gtest.h>
#include <link.h>

#include <string>

#include "platform/net/http.hpp"
#include "tests/fakes/loopback/loopback_server.hpp"
#include "tests/support/own_process.hpp"

using namespace platform::net;

namespace {

// Whether a library whose file name holds `name` is in this process.
bool libraryLoaded(const std::string& name) {
    struct Search {
        std::string name;
        bool found = false;
    } search{name};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name && std::string(info->dlpi_name).find(s->name) != std::string::npos) s->found = true;
            return 0;
        },
        &search);
    return search.found;
}

struct AddressCase {
    std::string url;
    std::string origin;  // empty: refused as a bad URL
    std::string host;
    std::optional<URLError::Code> refusal;
};

// Read as libcurl reads them where both read them; what could be read two
// ways is refused.
const AddressCase kAddresses[] = {
    {"https://API.Example.COM/v1", "https://api.example.com:443", "api.example.com", std::nullopt},
    {"HTTPS://api.example.com:443?x=1", "https://api.example.com:443", "api.example.com", std::nullopt},
    {"https://api.example.com:08443/x", "https://api.example.com:8443", "api.example.com:8443", std::nullopt},
    {"https://api.example.com:/v1", "https://api.example.com:443", "api.example.com", std::nullopt},
    {"http://api.example.com/v1", "http://api.example.com:80", "api.example.com",
     URLError::insecureConnectionRefused},
    {"http://LOCALHOST:8080/v1", "http://localhost:8080", "localhost:8080", std::nullopt},
    {"http://127.0.0.1", "http://127.0.0.1:80", "127.0.0.1", std::nullopt},
    // Every form of a number names the same address, as it does to curl.
    {"http://127.1:8080", "http://127.0.0.1:8080", "127.0.0.1:8080", std::nullopt},
    {"http://0x7f.0.0.1/", "http://127.0.0.1:80", "127.0.0.1", std::nullopt},
    {"http://2130706433/", "http://127.0.0.1:80", "127.0.0.1", std::nullopt},
    {"http://127.0.0.1.evil.com/", "http://127.0.0.1.evil.com:80", "127.0.0.1.evil.com",
     URLError::insecureConnectionRefused},
    // Five parts are no address to curl but a name, looked up like any other.
    {"http://127.0.0.1.1:8080/", "http://127.0.0.1.1:8080", "127.0.0.1.1:8080", URLError::insecureConnectionRefused},
    {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080", "[::1]:8080", std::nullopt},
    {"http://[::ffff:127.0.0.1]/", "http://[::ffff:127.0.0.1]:80", "[::ffff:127.0.0.1]",
     URLError::insecureConnectionRefused},
    // The user part is not the host.
    {"http://user:pass@127.0.0.1:8080/", "http://127.0.0.1:8080", "127.0.0.1:8080", std::nullopt},
    {"http://127.0.0.1@evil.com/", "http://evil.com:80", "evil.com", URLError::insecureConnectionRefused},
    {"ftp://example.com/", "ftp://example.com", "example.com", URLError::unsupportedURL},
    {"https://api.example.com:99999/", "", "", URLError::badURL},
    {"https://api.example.com:abc/", "", "", URLError::badURL},
    {"https://", "", "", URLError::badURL},
    {"localhost:8080", "", "", URLError::badURL},
    {"api.example.com", "", "", URLError::badURL},
    {"https:/api.example.com", "", "", URLError::badURL},
    {"https://api example.com/", "", "", URLError::badURL},
    {" https://api.example.com", "", "", URLError::badURL},
    {"https://good.com\\@evil.com/", "", "", URLError::badURL},
    {"https://%61pi.example.com/", "", "", URLError::badURL},
    {"https://[::1", "", "", URLError::badURL},
    {"https://[zz::1]/", "", "", URLError::badURL},
};

}  // namespace

// The address rules run on the main thread (every row, every send): they
// never load libcurl, which only the network thread does, for the first
// transfer.
TEST(AddressRules, readAddressesAsTheTransfersDoWithoutLoadingTheNetworkLibrary) {
    // Loaded once, it stays: an earlier test of this process made a transfer.
    if (libraryLoaded("libcurl")) {
        EXPECT_TRUE(testing_support::passesInAProcessOfItsOwn());
        return;
    }
    for (const auto& c : kAddresses) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(originOf(c.url), c.origin);
        EXPECT_EQ(hostOf(c.url), c.host);
        EXPECT_EQ(checkURL(c.url), c.refusal);
    }
    EXPECT_FALSE(libraryLoaded("libcurl")) << "libcurl is loaded before any transfer";
}

TEST(AddressRules, theFirstTransferLoadsTheNetworkLibraryAndCompletes) {
    if (libraryLoaded("libcurl")) {
        EXPECT_TRUE(testing_support::passesInAProcessOfItsOwn());
        return;
    }
    fakes::LoopbackServer server;
    server.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.start();
    ASSERT_FALSE(libraryLoaded("libcurl"));
    Request request;
    request.url = server.url("/");
    auto result = fetch(request);
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.body, "ok");
    EXPECT_TRUE(libraryLoaded("libcurl"));
}

#include "platform/net/curl_library.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/core/shared_library.hpp"

namespace platform::net {

namespace {

CurlLibrary open() {
    SharedLibrary library("libcurl.so.4");
    CurlLibrary curl{};
    const bool found = library.find("curl_global_init", curl.global_init) &&
                       library.find("curl_easy_init", curl.easy_init) &&
                       library.find("curl_easy_cleanup", curl.easy_cleanup) &&
                       library.find("curl_easy_setopt", curl.easy_setopt) &&
                       library.find("curl_easy_getinfo", curl.easy_getinfo) &&
                       library.find("curl_easy_pause", curl.easy_pause) &&
                       library.find("curl_slist_append", curl.slist_append) &&
                       library.find("curl_slist_free_all", curl.slist_free_all) &&
                       library.find("curl_multi_init", curl.multi_init) &&
                       library.find("curl_multi_add_handle", curl.multi_add_handle) &&
                       library.find("curl_multi_remove_handle", curl.multi_remove_handle) &&
                       library.find("curl_multi_perform", curl.multi_perform) &&
                       library.find("curl_multi_info_read", curl.multi_info_read) &&
                       library.find("curl_multi_poll", curl.multi_poll) &&
                       library.find("curl_multi_wakeup", curl.multi_wakeup);
    if (!found) {
        std::fprintf(stderr, "cannot load libcurl: %s\n", library.error().c_str());
        std::abort();
    }
    curl.global_init(CURL_GLOBAL_DEFAULT);
    return curl;
}

}  // namespace

const CurlLibrary& CurlLibrary::load() {
    // Never unloaded: transfers may still run while the process exits.
    static const CurlLibrary curl = open();
    return curl;
}

}  // namespace platform::net

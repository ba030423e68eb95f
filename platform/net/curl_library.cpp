#include "platform/net/curl_library.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform::net {

namespace {

std::atomic<bool> loaded{false};

template <typename Function>
void resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function) return;
    std::fprintf(stderr, "libcurl has no %s: %s\n", name, dlerror());
    std::abort();
}

CurlLibrary open() {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load libcurl: %s\n", dlerror());
        std::abort();
    }
    CurlLibrary curl{};
    resolve(library, "curl_global_init", curl.global_init);
    resolve(library, "curl_easy_init", curl.easy_init);
    resolve(library, "curl_easy_cleanup", curl.easy_cleanup);
    resolve(library, "curl_easy_setopt", curl.easy_setopt);
    resolve(library, "curl_easy_getinfo", curl.easy_getinfo);
    resolve(library, "curl_easy_pause", curl.easy_pause);
    resolve(library, "curl_slist_append", curl.slist_append);
    resolve(library, "curl_slist_free_all", curl.slist_free_all);
    resolve(library, "curl_multi_init", curl.multi_init);
    resolve(library, "curl_multi_add_handle", curl.multi_add_handle);
    resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle);
    resolve(library, "curl_multi_perform", curl.multi_perform);
    resolve(library, "curl_multi_info_read", curl.multi_info_read);
    resolve(library, "curl_multi_poll", curl.multi_poll);
    resolve(library, "curl_multi_wakeup", curl.multi_wakeup);
    curl.global_init(CURL_GLOBAL_DEFAULT);
    return curl;
}

}  // namespace

const CurlLibrary& CurlLibrary::load() {
    // Never unloaded: transfers may still run while the process exits.
    static const CurlLibrary curl = [] {
        CurlLibrary opened = open();
        loaded = true;
        return opened;
    }();
    return curl;
}

bool CurlLibrary::isLoaded() { return loaded; }

}  // namespace platform::net

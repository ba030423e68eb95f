#pragma once
// libcurl, loaded by the network thread when the first transfer starts: a
// program that never transfers (or not yet) keeps it and its two dozen
// libraries (TLS, Kerberos, LDAP, SSH...) out of its start and its memory.
#include <curl/curl.h>

namespace platform::net {

// The libcurl functions platform/net calls.
struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_pause) easy_pause;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;

    // Loads libcurl and initialises it the first time; ends the program
    // when it cannot, as a missing library would have at its start. Reads
    // the disk: never on the main thread.
    static const CurlLibrary& load();
};

}  // namespace platform::net

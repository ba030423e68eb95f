#pragma once
// Whether this program runs under a sanitizer: its memory then holds the
// sanitizer's own shadow and quarantine, and its work runs several times
// slower, so bounds on memory say nothing there, large loads shrink and real
// time bounds stretch. The thread checker also runs a thread of its own in
// every process it watches.
namespace testing_support {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
inline constexpr int kRealTimeStretch = 6;
inline constexpr int kSanitizerThreads = 1;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderSanitizer = true;
inline constexpr int kRealTimeStretch = 3;
inline constexpr int kSanitizerThreads = 0;
#else
inline constexpr bool kUnderSanitizer = false;
inline constexpr int kRealTimeStretch = 1;
inline constexpr int kSanitizerThreads = 0;
#endif

}  // namespace testing_support

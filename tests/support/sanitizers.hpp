#pragma once
// Whether this program runs under a sanitizer: its memory then holds the
// sanitizer's own shadow and quarantine, and its work runs several times
// slower, so bounds on memory say nothing there, large loads shrink and real
// time bounds stretch.
namespace testing_support {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
inline constexpr int kRealTimeStretch = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderSanitizer = true;
inline constexpr int kRealTimeStretch = 3;
#else
inline constexpr bool kUnderSanitizer = false;
inline constexpr int kRealTimeStretch = 1;
#endif

}  // namespace testing_support

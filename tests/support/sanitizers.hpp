#pragma once
// Whether this program runs under a sanitizer: its memory then holds the
// sanitizer's own shadow and quarantine, and its work runs several times
// slower, so bounds on memory say nothing there and large loads shrink.
namespace testing_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif

}  // namespace testing_support

// Whether this test program was built with AddressSanitizer, for the few checks whose figures it
// distorts (resident memory, minutes-long transfers).
#pragma once

namespace tavrin::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool underAddressSanitizer = true;
#else
inline constexpr bool underAddressSanitizer = false;
#endif
#else
inline constexpr bool underAddressSanitizer = false;
#endif

} // namespace tavrin::test

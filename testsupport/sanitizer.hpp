#pragma once
// Whether the tests run under AddressSanitizer, which cannot start a program
// under an address-space limit (ulimit -v).

namespace qorcu_test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

} // namespace qorcu_test

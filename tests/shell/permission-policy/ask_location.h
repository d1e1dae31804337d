// The page script of the permission-policy tests that asks for the location.
#pragma once

namespace policy_test {

// A granted location request finds no position source on the test machine:
// code 2 (unavailable). A refused one, by the policy or by WebKit's default,
// gives code 1 (denied).
inline constexpr const char* ASK_LOCATION =
    "return await new Promise(done => navigator.geolocation.getCurrentPosition("
    "() => done('position'), e => done('code' + e.code), {timeout: 10000}));";

}  // namespace policy_test

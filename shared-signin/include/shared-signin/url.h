// The hand-off address that opens the panel already signed in.
#pragma once

#include <string>
#include <string_view>

namespace shared_signin {

// The address's path with query and fragment, beginning with exactly one "/".
// Parses no URL: text after the first "://" up to the first "/", "?" or "#" is dropped.
std::string path_of(std::string_view address);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The platform settings' web origin + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded next.
std::string handoff_url(std::string_view ticket, std::string_view next);

}  // namespace shared_signin

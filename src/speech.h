// The speech commands' helpers: finding speech-dispatcher's command-line
// client and turning the page's rate, language and text into its arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovak {

// The longest speech text passed to the engine, in Unicode code points.
inline constexpr std::size_t kMaxSpeechCodePoints = 400;

// "spd-say" when `which spd-say` finds it on the search path, otherwise none.
// Runs and waits for `which` on the calling thread.
std::optional<std::string> probe_speech_engine();

// The value after "-r": the rate (1.0 = normal) limited to 0.1..2.0 and
// mapped to a whole number in -100..100, in decimal.
std::string spd_say_rate(float rate);

// The value after "-l": the text up to its first "-" or "_".
std::string spd_say_language(std::string_view lang);

// The first `count` code points of well-formed UTF-8 text (all of it when
// shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace tovak

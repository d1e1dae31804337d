// The program's page-command handler: finds a command by its exact name,
// decodes its arguments from the call and runs its body, inline on the main
// thread or as a task on the async run time. The argument readers are pure
// functions over the call's payload.
#pragma once

#include <base/expected.h>
#include <context/app_commands.h>
#include <webview/app.h>
#include <webview/args.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tovak {

// Takes the call over and answers it (now or from its task) when its name is
// one of the program's commands, and answers true; answers false and leaves
// the call untouched otherwise.
bool dispatch_command(webview::PageCall& call);

namespace dispatch {

#define TOVAK_COMMAND_ENUMERATOR(name, runs) name,
enum class Command : std::uint8_t { TOVAK_DISPATCHED_COMMANDS(TOVAK_COMMAND_ENUMERATOR) };
#undef TOVAK_COMMAND_ENUMERATOR

namespace detail {

#define TOVAK_COMMAND_NAME(name, runs) #name,
inline constexpr std::string_view kNames[] = {TOVAK_DISPATCHED_COMMANDS(TOVAK_COMMAND_NAME)};
#undef TOVAK_COMMAND_NAME

#define TOVAK_COMMAND_RUNS_CHECK(name, runs)                                              \
  static_assert(std::string_view(#runs) == "inline" || std::string_view(#runs) == "task", \
                "`" #name "` must run either `inline` or as a `task`");
TOVAK_DISPATCHED_COMMANDS(TOVAK_COMMAND_RUNS_CHECK)
#undef TOVAK_COMMAND_RUNS_CHECK

#define TOVAK_COMMAND_TASK(name, runs) std::string_view(#runs) == "task",
inline constexpr bool kRunsAsTask[] = {TOVAK_DISPATCHED_COMMANDS(TOVAK_COMMAND_TASK)};
#undef TOVAK_COMMAND_TASK

inline constexpr std::size_t kLongestName = [] {
  std::size_t longest = 0;
  for (std::string_view n : kNames) longest = n.size() > longest ? n.size() : longest;
  return longest;
}();

// The command of length `L` among commands `I...` whose name is `n`, if any.
// Only the names of that length are compared (the length test is made at
// compile time), each over a constant length, which the compiler turns into
// a few word compares instead of a call.
template <std::size_t L, std::size_t I, std::size_t... Rest>
constexpr std::optional<Command> match_length(std::string_view n) noexcept {
  if constexpr (kNames[I].size() == L) {
    if (std::char_traits<char>::compare(n.data(), kNames[I].data(), L) == 0) {
      return static_cast<Command>(I);
    }
  }
  if constexpr (sizeof...(Rest) > 0) {
    return match_length<L, Rest...>(n);
  } else {
    return std::nullopt;
  }
}

template <std::size_t L, std::size_t... I>
constexpr std::optional<Command> match_length(std::string_view n, std::index_sequence<I...>) noexcept {
  return match_length<L, I...>(n);
}

}  // namespace detail

inline constexpr int kCommandCount = static_cast<int>(std::size(detail::kNames));

// Byte-for-byte match of a call's name. It switches on the length first, so
// a name of a length that no command has costs no comparison; it allocates
// nothing. The cases are every length below 32, each a matcher derived from
// the list; a length that no name has compiles to the same miss as the
// default.
constexpr std::optional<Command> match_command(std::string_view n) noexcept {
  static_assert(detail::kLongestName < 32, "the switch below must cover every name's length");
  constexpr auto all = std::make_index_sequence<kCommandCount>();
#define TOVAK_LENGTH_CASE(L) \
  case (L):                  \
    return detail::match_length<(L)>(n, all);
// clang-format off
#define TOVAK_LENGTH_CASES_8(B)                                              \
  TOVAK_LENGTH_CASE(B) TOVAK_LENGTH_CASE(B + 1) TOVAK_LENGTH_CASE(B + 2)     \
  TOVAK_LENGTH_CASE(B + 3) TOVAK_LENGTH_CASE(B + 4) TOVAK_LENGTH_CASE(B + 5) \
  TOVAK_LENGTH_CASE(B + 6) TOVAK_LENGTH_CASE(B + 7)
  // clang-format on
  switch (n.size()) {
    TOVAK_LENGTH_CASES_8(0)
    TOVAK_LENGTH_CASES_8(8)
    TOVAK_LENGTH_CASES_8(16)
    TOVAK_LENGTH_CASES_8(24)
    default:
      return std::nullopt;
  }
#undef TOVAK_LENGTH_CASES_8
#undef TOVAK_LENGTH_CASE
}

constexpr std::string_view command_name(Command c) noexcept { return detail::kNames[static_cast<int>(c)]; }

// Whether the command runs as a task on the async run time rather than
// inline on the main thread.
constexpr bool runs_as_task(Command c) noexcept { return detail::kRunsAsTask[static_cast<int>(c)]; }

// The derived forms against the list.
static_assert(
    [] {
      for (int i = 0; i < kCommandCount; ++i) {
        const auto c = static_cast<Command>(i);
        if (match_command(command_name(c)) != c) return false;
      }
      return true;
    }(),
    "every command name must match its own command, and no name may be listed twice");

// A call's arguments, and the layer's readers of them.
using webview::Arg;
using webview::optional_number;
using webview::optional_string;
using webview::Payload;
using webview::required_string;

// Any JSON number as the nearest 32-bit float (beyond its range: infinity).
Arg<std::optional<float>> optional_float(const Payload& p, std::string_view command, std::string_view key);
// A JSON integer from 0 to 2^64 - 1; fractions and negative numbers are of the wrong type.
inline Arg<std::optional<std::uint64_t>> optional_u64(const Payload& p, std::string_view command,
                                                      std::string_view key) {
  return webview::optional_unsigned(p, command, key);
}

// The nearest 32-bit float to `value`, ties to even; infinity beyond the range.
float to_float32(double value) noexcept;

// The rows with more than one page argument, decoded in row order; the
// first failing argument is the one named.
struct TtsSpeakArgs {
  std::string text;
  std::optional<std::string> lang;
  std::optional<float> rate;
};
Arg<TtsSpeakArgs> decode_tts_speak(const Payload& p);

struct WindowCtlArgs {
  std::string op;
  std::optional<double> width;
  std::optional<double> height;
};
Arg<WindowCtlArgs> decode_window_ctl(const Payload& p);

struct OpenWindowArgs {
  std::string url;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string> label;
  std::optional<std::string> title;
};
Arg<OpenWindowArgs> decode_open_window(const Payload& p);

struct UpdateBeginArgs {
  std::string filename;
  std::optional<std::uint64_t> total;
};
Arg<UpdateBeginArgs> decode_update_begin(const Payload& p);

}  // namespace dispatch
}  // namespace tovak

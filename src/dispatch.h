// The program's page-command handler: finds a command by its exact name,
// decodes its arguments from the call and runs its body, inline on the main
// thread or as a task on the async run time. What a body gets is read from
// its own parameters: the calling window, the application, the update slot,
// and the page's arguments under the keys that the command list gives, in
// order. The argument readers are pure functions over the call's payload.
#pragma once

#include "commands.h"

#include <base/expected.h>
#include <context/app_commands.h>
#include <webview-app/app.h>
#include <webview-app/args.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace tovak {

// Takes the call over and answers it (now or from its task) when its name is
// one of the program's commands, and answers true; answers false and leaves
// the call untouched otherwise.
bool dispatch_command(webview_app::PageCall& call);

namespace dispatch {

#define TOVAK_COMMAND_ENUMERATOR(name, ...) name,
enum class Command : std::uint8_t { TOVAK_DISPATCHED_COMMANDS(TOVAK_COMMAND_ENUMERATOR) };
#undef TOVAK_COMMAND_ENUMERATOR

namespace detail {

#define TOVAK_COMMAND_NAME(name, ...) #name,
inline constexpr std::string_view kNames[] = {TOVAK_DISPATCHED_COMMANDS(TOVAK_COMMAND_NAME)};
#undef TOVAK_COMMAND_NAME

#define TOVAK_COMMAND_RUNS_CHECK(name, runs, ...)                                         \
  static_assert(std::string_view(#runs) == "inline" || std::string_view(#runs) == "task", \
                "`" #name "` must run either `inline` or as a `task`");
TOVAK_DISPATCHED_COMMANDS(TOVAK_COMMAND_RUNS_CHECK)
#undef TOVAK_COMMAND_RUNS_CHECK

#define TOVAK_COMMAND_TASK(name, runs, ...) std::string_view(#runs) == "task",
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
using webview_app::Arg;
using webview_app::optional_number;
using webview_app::optional_string;
using webview_app::Payload;
using webview_app::required_string;
using webview_app::required_string_view;

// Any JSON number as the nearest 32-bit float (beyond its range: infinity).
Arg<std::optional<float>> optional_float(const Payload& p, std::string_view command, std::string_view key);
// A JSON integer from 0 to 2^64 - 1; fractions and negative numbers are of the wrong type.
inline Arg<std::optional<std::uint64_t>> optional_u64(const Payload& p, std::string_view command,
                                                      std::string_view key) {
  return webview_app::optional_unsigned(p, command, key);
}

// The nearest 32-bit float to `value`, ties to even; infinity beyond the range.
float to_float32(double value) noexcept;

// What a body's parameter stands for: the calling window, the application,
// the update slot (from the application's managed state), or else one of
// the page's arguments, read by its type.
template <class P>
struct Param {
  using Value = std::remove_cvref_t<P>;
  static constexpr bool page = !std::is_same_v<Value, webview_app::Window> &&
                               !std::is_same_v<Value, webview_app::AppHandle> &&
                               !std::is_same_v<Value, UpdateSlot>;
};

template <class V>
inline constexpr bool kNoReader = false;

// One page argument of type V under `key`.
template <class V>
Arg<V> read_page_arg(const Payload& p, std::string_view command, std::string_view key) {
  if constexpr (std::is_same_v<V, std::string>) {
    return required_string(p, command, key);
  } else if constexpr (std::is_same_v<V, std::string_view>) {
    // Read where it stands in the call, which outlives the body: an
    // installer chunk may be megabytes.
    return required_string_view(p, command, key);
  } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
    return optional_string(p, command, key);
  } else if constexpr (std::is_same_v<V, std::optional<double>>) {
    return optional_number(p, command, key);
  } else if constexpr (std::is_same_v<V, std::optional<float>>) {
    return optional_float(p, command, key);
  } else if constexpr (std::is_same_v<V, std::optional<std::uint64_t>>) {
    return optional_u64(p, command, key);
  } else {
    static_assert(kNoReader<V>, "a body's page argument is of a type that no reader reads");
  }
}

template <class F>
struct Signature;
template <class F>
struct Signature<const F> : Signature<F> {};
template <class R, class... Ps>
struct Signature<R (*)(Ps...)> {
  using Result = R;
  using Params = std::tuple<Ps...>;
  // The page arguments' values, in the body's order.
  using PageValues = decltype(std::tuple_cat(
      std::declval<
          std::conditional_t<Param<Ps>::page, std::tuple<typename Param<Ps>::Value>, std::tuple<>>>()...));
  static constexpr std::size_t kPageArgs = (std::size_t{0} + ... + (Param<Ps>::page ? 1 : 0));
  // Of parameter I, its place among the page arguments.
  template <std::size_t I>
  static constexpr std::size_t page_index() {
    constexpr bool page[] = {Param<Ps>::page..., false};
    std::size_t n = 0;
    for (std::size_t i = 0; i < I; ++i) n += page[i] ? 1 : 0;
    return n;
  }
};

template <class... Keys>
constexpr std::array<std::string_view, sizeof...(Keys)> keys_of(Keys... keys) {
  return {std::string_view(keys)...};
}

// Of each command, its body and its page keys, from the list.
template <Command C>
struct Entry;
#define TOVAK_COMMAND_ENTRY(name, runs, ...)                                       \
  template <>                                                                      \
  struct Entry<Command::name> {                                                    \
    static constexpr auto body = &::tovak::name;                                   \
    static constexpr auto keys = keys_of(__VA_ARGS__);                             \
    static_assert(Signature<decltype(body)>::kPageArgs == keys.size(),             \
                  "`" #name "` lists one key for each page argument of its body"); \
  };
TOVAK_DISPATCHED_COMMANDS(TOVAK_COMMAND_ENTRY)
#undef TOVAK_COMMAND_ENTRY

template <Command C>
using PageArgs = typename Signature<decltype(Entry<C>::body)>::PageValues;

namespace detail {
template <class Values, std::size_t... I>
Arg<Values> decode_page_args([[maybe_unused]] const Payload& p, [[maybe_unused]] std::string_view command,
                             [[maybe_unused]] const auto& keys, std::index_sequence<I...>) {
  std::tuple<std::optional<std::tuple_element_t<I, Values>>...> got;
  std::optional<std::string> failure;
  (
      [&] {
        if (failure) return;
        auto value = read_page_arg<std::tuple_element_t<I, Values>>(p, command, keys[I]);
        if (value) {
          std::get<I>(got).emplace(std::move(*value));
        } else {
          failure = std::move(value).error();
        }
      }(),
      ...);
  if (failure) return base::unexpected(std::move(*failure));
  return Values{std::move(*std::get<I>(got))...};
}
}  // namespace detail

// The page arguments of command C, decoded in the body's order; the first
// that fails is the one named, and nothing after it is read.
template <Command C>
Arg<PageArgs<C>> decode_page_args(const Payload& p) {
  return detail::decode_page_args<PageArgs<C>>(p, command_name(C), Entry<C>::keys,
                                               std::make_index_sequence<std::tuple_size_v<PageArgs<C>>>());
}

}  // namespace dispatch
}  // namespace tovak

// The program's page-command handler: finds a command by its exact name,
// decodes its arguments from the call and runs its body, inline on the main
// thread or as a task on the async run time. The argument readers are pure
// functions over the call's payload.
#pragma once

#include <base/expected.h>
#include <webview/app.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovak {

// Takes the call over and answers it (now or from its task) when its name is
// one of the program's commands, and answers true; answers false and leaves
// the call untouched otherwise.
bool dispatch_command(webview::PageCall& call);

namespace dispatch {

enum class Command : std::uint8_t {
  tts_stop,
  tts_speak,
  tts_available,
  tovak_gate_open,
  tovak_gate_show,
  tovak_app_ready,
  tovak_window_ctl,
  tovak_open_window,
  tovak_open_app_window,
  tovak_update_begin,
  tovak_update_chunk,
  tovak_update_install,
  tovak_signin_state,
  tovak_signin_mint,
  tovak_signin_share,
  tovak_signin_forget,
  tovak_signin_forget_here,
};
inline constexpr int kCommandCount = 17;

// Byte-for-byte match of a call's name. It switches on the length first, so
// a name of a length that no command has costs no comparison; it allocates
// nothing.
constexpr std::optional<Command> match_command(std::string_view n) noexcept {
  using C = Command;
  switch (n.size()) {
    case 8:
      if (n == "tts_stop") return C::tts_stop;
      break;
    case 9:
      if (n == "tts_speak") return C::tts_speak;
      break;
    case 13:
      if (n == "tts_available") return C::tts_available;
      break;
    case 15:
      if (n == "tovak_gate_open") return C::tovak_gate_open;
      if (n == "tovak_gate_show") return C::tovak_gate_show;
      if (n == "tovak_app_ready") return C::tovak_app_ready;
      break;
    case 16:
      if (n == "tovak_window_ctl") return C::tovak_window_ctl;
      break;
    case 17:
      if (n == "tovak_open_window") return C::tovak_open_window;
      if (n == "tovak_signin_mint") return C::tovak_signin_mint;
      break;
    case 18:
      if (n == "tovak_update_begin") return C::tovak_update_begin;
      if (n == "tovak_update_chunk") return C::tovak_update_chunk;
      if (n == "tovak_signin_state") return C::tovak_signin_state;
      if (n == "tovak_signin_share") return C::tovak_signin_share;
      break;
    case 19:
      if (n == "tovak_signin_forget") return C::tovak_signin_forget;
      break;
    case 20:
      if (n == "tovak_update_install") return C::tovak_update_install;
      break;
    case 21:
      if (n == "tovak_open_app_window") return C::tovak_open_app_window;
      break;
    case 24:
      if (n == "tovak_signin_forget_here") return C::tovak_signin_forget_here;
      break;
    default:
      break;
  }
  return std::nullopt;
}

constexpr std::string_view command_name(Command c) noexcept {
  constexpr std::string_view names[kCommandCount] = {
      "tts_stop",           "tts_speak",          "tts_available",
      "tovak_gate_open",    "tovak_gate_show",    "tovak_app_ready",
      "tovak_window_ctl",   "tovak_open_window",  "tovak_open_app_window",
      "tovak_update_begin", "tovak_update_chunk", "tovak_update_install",
      "tovak_signin_state", "tovak_signin_mint",  "tovak_signin_share",
      "tovak_signin_forget", "tovak_signin_forget_here",
  };
  return names[static_cast<int>(c)];
}

// Whether the command runs as a task on the async run time rather than
// inline on the main thread.
constexpr bool runs_as_task(Command c) noexcept {
  switch (c) {
    case Command::tovak_window_ctl:
    case Command::tovak_open_window:
    case Command::tovak_signin_mint:
    case Command::tovak_signin_share:
    case Command::tovak_signin_forget:
    case Command::tovak_signin_forget_here:
      return true;
    default:
      return false;
  }
}

// A call's arguments: JSON, or a raw byte body.
using Payload = std::variant<webview::Json, std::string>;

// An argument reader's failure is the whole argument error text:
// "invalid args `KEY` for command `NAME`: REASON".
template <class T>
using Arg = base::Expected<T, std::string>;

// Page arguments. Keys are exact; keys that no parameter names are ignored;
// arguments that are JSON but not an object carry no key; for an optional
// argument an absent key and null both mean "not given". A type mismatch is
// described as "invalid type: <what was given>, expected <what was wanted>",
// for example "invalid type: integer `5`, expected a string".
Arg<std::string> required_string(const Payload& p, std::string_view command, std::string_view key);
Arg<std::optional<std::string>> optional_string(const Payload& p, std::string_view command,
                                                std::string_view key);
// Any JSON number, integer or fraction, as a 64-bit float.
Arg<std::optional<double>> optional_number(const Payload& p, std::string_view command,
                                           std::string_view key);
// Any JSON number as the nearest 32-bit float (beyond its range: infinity).
Arg<std::optional<float>> optional_float(const Payload& p, std::string_view command,
                                         std::string_view key);
// A JSON integer from 0 to 2^64 - 1; fractions and negative numbers are of the wrong type.
Arg<std::optional<std::uint64_t>> optional_u64(const Payload& p, std::string_view command,
                                               std::string_view key);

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

#include "dispatch.h"

#include "commands.h"
#include "update_slot.h"

#include <base/exception_text.h>
#include <rt/runtime.h>

#include <cmath>
#include <cstddef>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace tovak {
namespace dispatch {
Arg<std::optional<float>> optional_float(const Payload& p, std::string_view command, std::string_view key) {
  auto number = optional_number(p, command, key);
  if (!number) return base::unexpected(std::move(number.error()));
  if (!*number) return std::optional<float>();
  return std::optional<float>(to_float32(**number));
}

float to_float32(double value) noexcept {
  constexpr double max = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from here on, rounding to
  // nearest (ties to even) gives infinity. Below it, a value past the largest
  // float rounds down to it. Converting an out-of-range double directly would
  // be undefined.
  constexpr double overflow = 0x1.ffffffp127;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value >= overflow) return std::numeric_limits<float>::infinity();
  if (value <= -overflow) return -std::numeric_limits<float>::infinity();
  if (value > max) return std::numeric_limits<float>::max();
  if (value < -max) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

Arg<TtsSpeakArgs> decode_tts_speak(const Payload& p) {
  constexpr std::string_view cmd = "tts_speak";
  auto text = required_string(p, cmd, "text");
  if (!text) return base::unexpected(std::move(text.error()));
  auto lang = optional_string(p, cmd, "lang");
  if (!lang) return base::unexpected(std::move(lang.error()));
  auto rate = optional_float(p, cmd, "rate");
  if (!rate) return base::unexpected(std::move(rate.error()));
  return TtsSpeakArgs{std::move(*text), std::move(*lang), *rate};
}

Arg<WindowCtlArgs> decode_window_ctl(const Payload& p) {
  constexpr std::string_view cmd = "tovak_window_ctl";
  auto op = required_string(p, cmd, "op");
  if (!op) return base::unexpected(std::move(op.error()));
  auto width = optional_number(p, cmd, "width");
  if (!width) return base::unexpected(std::move(width.error()));
  auto height = optional_number(p, cmd, "height");
  if (!height) return base::unexpected(std::move(height.error()));
  return WindowCtlArgs{std::move(*op), *width, *height};
}

Arg<OpenWindowArgs> decode_open_window(const Payload& p) {
  constexpr std::string_view cmd = "tovak_open_window";
  auto url = required_string(p, cmd, "url");
  if (!url) return base::unexpected(std::move(url.error()));
  auto width = optional_number(p, cmd, "width");
  if (!width) return base::unexpected(std::move(width.error()));
  auto height = optional_number(p, cmd, "height");
  if (!height) return base::unexpected(std::move(height.error()));
  auto label = optional_string(p, cmd, "label");
  if (!label) return base::unexpected(std::move(label.error()));
  auto title = optional_string(p, cmd, "title");
  if (!title) return base::unexpected(std::move(title.error()));
  return OpenWindowArgs{std::move(*url), *width, *height, std::move(*label), std::move(*title)};
}

Arg<UpdateBeginArgs> decode_update_begin(const Payload& p) {
  constexpr std::string_view cmd = "tovak_update_begin";
  auto filename = required_string(p, cmd, "filename");
  if (!filename) return base::unexpected(std::move(filename.error()));
  auto total = optional_u64(p, cmd, "total");
  if (!total) return base::unexpected(std::move(total.error()));
  return UpdateBeginArgs{std::move(*filename), *total};
}

}  // namespace dispatch

namespace {

using dispatch::Command;
using webview::Json;

void answer(const webview::Responder& responder, const CommandResult& result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(Json(result.error()));
  }
}

// `setup` registers the slot before any window exists; a missing one is
// answered as a failure rather than dereferenced.
std::shared_ptr<UpdateSlot> update_slot(const webview::PageCall& call) {
  return call.app.state<UpdateSlot>();
}
CommandResult no_slot(Command c) {
  return base::unexpected(std::string(dispatch::command_name(c)) + ": no update state");
}

// One row per command of the list, with the command's whole decode-and-run:
// `run` gives the result, or the argument error as a failure. An inline row
// gives its result at once; a task row is a coroutine that decodes on the
// worker and awaits its body there. A listed command without a row, or a row
// whose kind differs from the list's, does not compile.
template <Command C>
struct Row;

template <>
struct Row<Command::tts_stop> {
  static CommandResult run(webview::PageCall&) { return tts_stop(); }
};

template <>
struct Row<Command::tts_speak> {
  static CommandResult run(webview::PageCall& call) {
    auto a = dispatch::decode_tts_speak(call.payload);
    if (!a) return base::unexpected(std::move(a.error()));
    return tts_speak(a->text, a->lang, a->rate);
  }
};

template <>
struct Row<Command::tts_available> {
  static CommandResult run(webview::PageCall&) { return tts_available(); }
};

template <>
struct Row<Command::tovak_gate_open> {
  static CommandResult run(webview::PageCall& call) { return tovak_gate_open(call.window); }
};

template <>
struct Row<Command::tovak_gate_show> {
  static CommandResult run(webview::PageCall& call) { return tovak_gate_show(call.window); }
};

template <>
struct Row<Command::tovak_app_ready> {
  static CommandResult run(webview::PageCall& call) { return tovak_app_ready(call.window); }
};

template <>
struct Row<Command::tovak_window_ctl> {
  static rt::Task<CommandResult> run(webview::PageCall& call) {
    auto a = dispatch::decode_window_ctl(call.payload);
    if (!a) co_return CommandResult(base::unexpected(std::move(a.error())));
    co_return co_await tovak_window_ctl(call.window, std::move(a->op), a->width, a->height);
  }
};

template <>
struct Row<Command::tovak_open_window> {
  static rt::Task<CommandResult> run(webview::PageCall& call) {
    auto a = dispatch::decode_open_window(call.payload);
    if (!a) co_return CommandResult(base::unexpected(std::move(a.error())));
    co_return co_await tovak_open_window(call.app, std::move(a->url), a->width, a->height,
                                         std::move(a->label), std::move(a->title));
  }
};

template <>
struct Row<Command::tovak_open_app_window> {
  static CommandResult run(webview::PageCall& call) {
    auto url = dispatch::required_string(call.payload, "tovak_open_app_window", "url");
    if (!url) return base::unexpected(std::move(url.error()));
    return tovak_open_app_window(*url);
  }
};

template <>
struct Row<Command::tovak_update_begin> {
  static CommandResult run(webview::PageCall& call) {
    const auto slot = update_slot(call);
    if (!slot) return no_slot(Command::tovak_update_begin);
    auto a = dispatch::decode_update_begin(call.payload);
    if (!a) return base::unexpected(std::move(a.error()));
    return tovak_update_begin(*slot, a->filename, a->total);
  }
};

template <>
struct Row<Command::tovak_update_chunk> {
  static CommandResult run(webview::PageCall& call) {
    const auto slot = update_slot(call);
    if (!slot) return no_slot(Command::tovak_update_chunk);
    auto data = dispatch::required_string(call.payload, "tovak_update_chunk", "data");
    if (!data) return base::unexpected(std::move(data.error()));
    return tovak_update_chunk(call.app, *slot, *data);
  }
};

template <>
struct Row<Command::tovak_update_install> {
  static CommandResult run(webview::PageCall& call) {
    const auto slot = update_slot(call);
    if (!slot) return no_slot(Command::tovak_update_install);
    return tovak_update_install(call.app, *slot);
  }
};

template <>
struct Row<Command::tovak_signin_state> {
  static CommandResult run(webview::PageCall& call) { return tovak_signin_state(call.window); }
};

template <>
struct Row<Command::tovak_signin_mint> {
  static rt::Task<CommandResult> run(webview::PageCall& call) {
    auto access = dispatch::required_string(call.payload, "tovak_signin_mint", "access");
    if (!access) co_return CommandResult(base::unexpected(std::move(access.error())));
    co_return co_await tovak_signin_mint(call.window, std::move(*access));
  }
};

template <>
struct Row<Command::tovak_signin_share> {
  static rt::Task<CommandResult> run(webview::PageCall& call) {
    auto ticket = dispatch::required_string(call.payload, "tovak_signin_share", "ticket");
    if (!ticket) co_return CommandResult(base::unexpected(std::move(ticket.error())));
    co_return co_await tovak_signin_share(call.window, std::move(*ticket));
  }
};

template <>
struct Row<Command::tovak_signin_forget> {
  static rt::Task<CommandResult> run(webview::PageCall&) { co_return co_await tovak_signin_forget(); }
};

template <>
struct Row<Command::tovak_signin_forget_here> {
  static rt::Task<CommandResult> run(webview::PageCall& call) {
    co_return co_await tovak_signin_forget_here(call.window);
  }
};

// The task that owns a task command's call: the row runs on the worker and
// the call is answered from there.
template <Command C>
rt::Task<void> run_task(webview::PageCall call) {
  const CommandResult result = co_await Row<C>::run(call);
  answer(call.responder, result);
}

// Takes a matched call over, on the path that the list gives its command.
template <Command C>
void take(webview::PageCall& call) {
  constexpr bool task = dispatch::runs_as_task(C);
  using Expected = std::conditional_t<task, rt::Task<CommandResult>, CommandResult>;
  static_assert(std::is_same_v<decltype(Row<C>::run(call)), Expected>,
                "a row runs the way the command list says its command runs");

  if constexpr (task) {
    // The page must always get an answer: a task that throws, or ends
    // without answering, is answered with a failure here.
    webview::Responder responder = call.responder;
    rt::Runtime::shared().spawn(run_task<C>(std::move(call)), [responder](std::exception_ptr e) {
      if (responder.answered()) return;
      responder.reject(Json(e ? base::exception_text(e)
                              : std::string(dispatch::command_name(C)) + ": ended without an answer"));
    });
  } else {
    // The framework calls this from a C callback; nothing may unwind through
    // it, and the page is answered even when a body throws.
    try {
      answer(call.responder, Row<C>::run(call));
    } catch (...) {
      if (!call.responder.answered()) {
        call.responder.reject(Json(base::exception_text(std::current_exception())));
      }
    }
  }
}

// Indexed by command, in the list's order.
#define TOVAK_COMMAND_TAKE(name, runs) &take<Command::name>,
constexpr void (*kTake[])(webview::PageCall&) = {TOVAK_DISPATCHED_COMMANDS(TOVAK_COMMAND_TAKE)};
#undef TOVAK_COMMAND_TAKE
static_assert(std::size(kTake) == dispatch::kCommandCount);

}  // namespace

bool dispatch_command(webview::PageCall& call) {
  const auto c = dispatch::match_command(call.name);
  if (!c) return false;
  kTake[static_cast<std::size_t>(*c)](call);
  return true;
}

}  // namespace tovak

#include "dispatch.h"

#include "commands.h"
#include "update_slot.h"

#include <async-runtime/runtime.h>
#include <base/exception_text.h>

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
  return optional_number(p, command, key).transform([](std::optional<double> number) {
    return number ? std::optional<float>(to_float32(*number)) : std::nullopt;
  });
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

}  // namespace dispatch

namespace {

using dispatch::Command;
using webview_app::Json;

void answer(const webview_app::Responder& responder, const CommandResult& result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(Json(result.error()));
  }
}

using dispatch::Entry;
using dispatch::Param;
using dispatch::Signature;

// `setup` registers the slot before any window exists; a missing one is
// answered as a failure rather than dereferenced.
template <class Sig>
constexpr bool kNeedsSlot = [] {
  return []<class... Ps>(std::tuple<Ps...>*) {
    return (std::is_same_v<typename Param<Ps>::Value, UpdateSlot> || ...);
  }(static_cast<typename Sig::Params*>(nullptr));
}();

// What parameter I of a body gets: the call's window or application, the
// slot, or its page argument.
template <class P, std::size_t K, class PageValues>
decltype(auto) argument(webview_app::PageCall& call, UpdateSlot* slot, PageValues& page) {
  using V = typename Param<P>::Value;
  if constexpr (std::is_same_v<V, webview_app::Window>) {
    return (call.window);
  } else if constexpr (std::is_same_v<V, webview_app::AppHandle>) {
    return (call.app);
  } else if constexpr (std::is_same_v<V, UpdateSlot>) {
    return (*slot);
  } else {
    return std::move(std::get<K>(page));
  }
}

template <auto Body, class Sig, std::size_t... I>
auto call_body([[maybe_unused]] webview_app::PageCall& call, [[maybe_unused]] UpdateSlot* slot,
               [[maybe_unused]] typename Sig::PageValues& page, std::index_sequence<I...>) {
  return Body(argument<std::tuple_element_t<I, typename Sig::Params>, Sig::template page_index<I>()>(
      call, slot, page)...);
}

// Decodes what the body needs, in its order, and runs it: its result, or the
// first failure of its arguments. A task body's result is awaited by the
// caller.
template <Command C>
auto run(webview_app::PageCall& call, std::shared_ptr<UpdateSlot>& slot,
         std::optional<typename Signature<decltype(Entry<C>::body)>::PageValues>& page)
    -> std::optional<std::string> {
  using Sig = Signature<decltype(Entry<C>::body)>;
  if constexpr (kNeedsSlot<Sig>) {
    slot = call.app.state<UpdateSlot>();
    if (!slot) return std::string(dispatch::command_name(C)) + ": no update state";
  }
  auto decoded = dispatch::decode_page_args<C>(call.payload);
  if (!decoded) return std::move(decoded).error();
  page.emplace(std::move(*decoded));
  return std::nullopt;
}

// The task that owns a task command's call: the arguments are decoded and
// the body awaited on the worker, and the call is answered from there.
template <Command C>
async_runtime::Task<void> run_task(webview_app::PageCall call) {
  using Sig = Signature<decltype(Entry<C>::body)>;
  std::shared_ptr<UpdateSlot> slot;
  std::optional<typename Sig::PageValues> page;
  if (auto failure = run<C>(call, slot, page)) {
    answer(call.responder, base::unexpected(std::move(*failure)));
    co_return;
  }
  const CommandResult result = co_await call_body<Entry<C>::body, Sig>(
      call, slot.get(), *page, std::make_index_sequence<std::tuple_size_v<typename Sig::Params>>());
  answer(call.responder, result);
}

// Takes a matched call over, on the path that the list gives its command.
template <Command C>
void take(webview_app::PageCall& call) {
  using Sig = Signature<decltype(Entry<C>::body)>;
  constexpr bool task = dispatch::runs_as_task(C);
  using Expected = std::conditional_t<task, async_runtime::Task<CommandResult>, CommandResult>;
  static_assert(std::is_same_v<typename Sig::Result, Expected>,
                "a body runs the way the command list says its command runs");

  if constexpr (task) {
    // The page must always get an answer: a task that throws, or ends
    // without answering, is answered with a failure here.
    webview_app::Responder responder = call.responder;
    async_runtime::Runtime::shared().spawn(run_task<C>(std::move(call)), [responder](std::exception_ptr e) {
      if (responder.answered()) return;
      responder.reject(Json(e ? base::exception_text(e)
                              : std::string(dispatch::command_name(C)) + ": ended without an answer"));
    });
  } else {
    // The framework calls this from a C callback; nothing may unwind through
    // it, and the page is answered even when a body throws.
    try {
      std::shared_ptr<UpdateSlot> slot;
      std::optional<typename Sig::PageValues> page;
      if (auto failure = run<C>(call, slot, page)) {
        answer(call.responder, base::unexpected(std::move(*failure)));
        return;
      }
      answer(call.responder, call_body<Entry<C>::body, Sig>(
                                 call, slot.get(), *page,
                                 std::make_index_sequence<std::tuple_size_v<typename Sig::Params>>()));
    } catch (...) {
      if (!call.responder.answered()) {
        call.responder.reject(Json(base::exception_text(std::current_exception())));
      }
    }
  }
}

// Indexed by command, in the list's order.
#define TOVAK_COMMAND_TAKE(name, ...) &take<Command::name>,
constexpr void (*kTake[])(webview_app::PageCall&) = {TOVAK_DISPATCHED_COMMANDS(TOVAK_COMMAND_TAKE)};
#undef TOVAK_COMMAND_TAKE
static_assert(std::size(kTake) == dispatch::kCommandCount);

}  // namespace

bool dispatch_command(webview_app::PageCall& call) {
  const auto c = dispatch::match_command(call.name);
  if (!c) return false;
  kTake[static_cast<std::size_t>(*c)](call);
  return true;
}

}  // namespace tovak

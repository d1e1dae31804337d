// Template implementation of async_runtime::blocking; included by rt/runtime.h.
#pragma once

#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/this_coro.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace async_runtime {
namespace detail {

template <class R>
struct Outcome {
  std::optional<R> value;
  std::exception_ptr error;
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
};

}  // namespace detail

// g++ 12 mishandles temporaries with destructors inside a co_await
// expression (they are destroyed twice), so every object here is a named
// local and the co_await operand is a plain moved value.
template <class F>
Task<std::invoke_result_t<F>> blocking(F fn) {
  using R = std::invoke_result_t<F>;
  auto resume_on = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<detail::Outcome<R>>();
  auto initiation = [fn = std::move(fn), outcome, resume_on](auto handler) mutable {
    asio::post(Runtime::shared().blocking_pool(),
               [fn = std::move(fn), outcome, resume_on, handler = std::move(handler)]() mutable {
                 try {
                   if constexpr (std::is_void_v<R>) {
                     fn();
                   } else {
                     outcome->value.emplace(fn());
                   }
                 } catch (...) {
                   outcome->error = std::current_exception();
                 }
                 asio::post(resume_on, std::move(handler));
               });
  };
  auto operation =
      asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
  co_await std::move(operation);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace async_runtime

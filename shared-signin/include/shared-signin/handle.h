// The working set of one shared sign-in operation, the failures of the
// operations, the log writer, and the blocking operations themselves.
#pragma once

#include "base/expected.h"
#include "shared-signin/device.h"
#include "shared-signin/net.h"
#include "shared-signin/vault.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace shared_signin {

struct SigninHandle {
  Vault vault;
  std::filesystem::path dir;
  std::chrono::nanoseconds lock_timeout;
  SigninClient client;
};

// shared_vault, `dir`, LOCK_TIMEOUT and signin_client.
SigninHandle make_handle(std::filesystem::path dir);
// The same with `dir` = signin_dir().
SigninHandle make_handle();

class SigninError {
 public:
  enum class Kind { Busy, Refused, NoVault, Other };

  static SigninError busy() { return SigninError(Kind::Busy, "busy"); }
  static SigninError refused() { return SigninError(Kind::Refused, "refused"); }
  static SigninError no_vault() { return SigninError(Kind::NoVault, "no-vault"); }
  // `code` is one of "bad-token", "bad-ticket", "unavailable", "bad-reply".
  static SigninError other(std::string_view code) { return SigninError(Kind::Other, code); }

  Kind kind() const { return kind_; }
  // The text callers print, log or answer.
  std::string_view text() const { return text_; }

  bool operator==(const SigninError&) const = default;

 private:
  SigninError(Kind kind, std::string_view text) : kind_(kind), text_(text) {}
  Kind kind_;
  std::string text_;
};

// Writes "[tovak-signin] " + text + "\n" to standard error as one whole line.
// Callers never pass a secret.
void signin_log(std::string_view text) noexcept;

// Under the device lock: logs the stored refresh token out, deletes the item
// (every matching item, when a peer left duplicates, each distinct token
// logged out once, all at the same time) and raises the marker. Answers
// whether a record existed. Busy also when the lock was lost on the way or
// the marker cannot be raised.
base::Expected<bool, SigninError> sign_out(SigninHandle& handle);

// The page's operations; each writes exactly one log line. The `dir`
// overloads build their own handle; the handle overloads let a caller choose
// the client.
base::Expected<bool, SigninError> mint(std::filesystem::path dir, std::string access);
base::Expected<bool, SigninError> adopt(std::filesystem::path dir, std::string ticket);
base::Expected<bool, SigninError> forget(std::filesystem::path dir);
base::Expected<bool, SigninError> mint(SigninHandle handle, std::string access);
base::Expected<bool, SigninError> adopt(SigninHandle handle, std::string ticket);
base::Expected<bool, SigninError> forget(SigninHandle handle);

}  // namespace shared_signin

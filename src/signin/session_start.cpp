#include "signin/session_hooks.h"
#include "signin/signed_out.h"

#include <shared-signin/signin.h>

#include <optional>
#include <string_view>

namespace tovak {

namespace {

// Why the start left the sign-in to the page.
enum class OwnSigninReason { NoRecord, Refused, Offline, Busy, NoVault };

std::string_view reason_text(OwnSigninReason reason) {
  switch (reason) {
    case OwnSigninReason::NoRecord:
      return "no-record";
    case OwnSigninReason::Refused:
      return "refused";
    case OwnSigninReason::Offline:
      return "offline";
    case OwnSigninReason::Busy:
      return "busy";
    case OwnSigninReason::NoVault:
      return "no-vault";
  }
  return "no-record";
}

// The work under the device lock: the hand-off address, or why there is none.
// A start whose lock was lost on the way (it was stopped, or its calls
// outlasted the hold's bound) writes nothing more and falls back as busy.
base::Expected<std::string, OwnSigninReason> resume(shared_signin::SigninHandle& handle,
                                                    const std::string& start_url,
                                                    const shared_signin::DeviceLock& lock) {
  // A keyring call that failed may have been cut short at the hold's bound.
  const auto or_busy = [&](OwnSigninReason reason) {
    return base::unexpected(lock.still_held() ? reason : OwnSigninReason::Busy);
  };
  auto loaded = shared_signin::load_record(handle, lock);
  if (std::holds_alternative<shared_signin::VaultError>(loaded)) return or_busy(OwnSigninReason::NoVault);
  if (std::holds_alternative<shared_signin::NoRecord>(loaded)) {
    return base::unexpected(OwnSigninReason::NoRecord);
  }
  const auto& stored = std::get<shared_signin::SharedRecord>(loaded);

  auto tokens = shared_signin::auth_refresh(handle.client, stored.refresh_token());
  if (!tokens) {
    if (tokens.error() == shared_signin::NetError::Refused) {
      if (!shared_signin::delete_record(handle.vault, lock)) return or_busy(OwnSigninReason::Refused);
      return base::unexpected(OwnSigninReason::Refused);
    }
    return base::unexpected(OwnSigninReason::Offline);
  }

  auto refreshed = shared_signin::make_record(stored.user_id(), tokens->refresh_token);
  if (!refreshed) return base::unexpected(OwnSigninReason::NoVault);
  if (!shared_signin::save_record(handle.vault, shared_signin::record_json(*refreshed), lock)) {
    return or_busy(OwnSigninReason::NoVault);
  }

  auto ticket = shared_signin::sso_ticket(handle.client, tokens->token);
  if (!ticket) {
    if (ticket.error() == shared_signin::NetError::Refused) {
      if (!shared_signin::delete_record(handle.vault, lock)) return or_busy(OwnSigninReason::Refused);
      return base::unexpected(OwnSigninReason::Refused);
    }
    return base::unexpected(OwnSigninReason::Offline);
  }
  return shared_signin::handoff_url(*ticket, shared_signin::path_of(start_url));
}

}  // namespace

std::string start_shared_session(const std::string& start_url) {
  if (!shared_signin::shared_signin_enabled()) {
    shared_signin::signin_log("start: off");
    return start_url;
  }

  base::Expected<std::string, OwnSigninReason> outcome = base::unexpected(OwnSigninReason::Busy);
  {
    auto handle = shared_signin::make_handle();
    // Taken before the lock, so that a sign-out made before this start is
    // never mistaken for a new one, whatever happens next.
    LAST_SIGNED_OUT_AT.store(shared_signin::read_signed_out_at(handle.dir));
    auto lock = shared_signin::acquire_device_lock(handle.dir, handle.lock_timeout);
    if (lock) {
      outcome = resume(handle, start_url, *lock);
      shared_signin::release_device_lock(*lock);
    }
  }

  if (outcome) {
    shared_signin::signin_log("start: shared session \xE2\x86\x92 ticket hand-off");
    return std::move(outcome).value();
  }
  shared_signin::signin_log(std::string("start: own sign-in (") + std::string(reason_text(outcome.error())) +
                            ")");
  return start_url;
}

}  // namespace tovak

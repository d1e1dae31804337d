#include "shared-signin/handle.h"

#include "text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

namespace shared_signin {

SigninHandle make_handle(std::filesystem::path dir) {
  return SigninHandle{shared_vault(), std::move(dir), LOCK_TIMEOUT, signin_client()};
}

SigninHandle make_handle() { return make_handle(signin_dir()); }

void signin_log(std::string_view text) noexcept {
  try {
    std::string line = "[tovak-signin] ";
    line += text;
    line += '\n';
    // One write per line under one lock, so that lines from several threads
    // never interleave.
    static std::mutex mutex;
    std::lock_guard<std::mutex> guard(mutex);
    std::string_view rest(line);
    while (!rest.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // a closed standard error is skipped
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  } catch (...) {
  }
}

base::Expected<bool, SigninError> sign_out(SigninHandle& handle) {
  auto lock = acquire_device_lock(handle.dir, handle.lock_timeout);
  if (!lock) return base::unexpected(SigninError::busy());
  // A holder that was stopped, or kept waiting past its bound, may have lost
  // the lock to another shell by now: from then on it leaves the record and
  // the marker to that one and answers busy.
  const auto lost = [&] { return !lock->still_held(); };
  std::vector<SharedRecord> records;
  LoadOutcome loaded = load_record(handle, *lock);
  if (lost()) return base::unexpected(SigninError::busy());
  if (auto* record = std::get_if<SharedRecord>(&loaded)) {
    records.push_back(std::move(*record));
  } else if (const auto* error = std::get_if<VaultError>(&loaded)) {
    // Duplicate items (a peer that created its own at the same moment) make
    // every read fail; signing out is how the user clears them, so it goes
    // on with all of them.
    if (!error->duplicates) return base::unexpected(SigninError::no_vault());
    auto every = load_every_record(handle.vault, *lock);
    if (lost()) return base::unexpected(SigninError::busy());
    if (!every) return base::unexpected(SigninError::no_vault());
    records = std::move(*every);
  }
  // Each distinct token once, all side by side: a platform that does not
  // answer costs one request's time-out, however many duplicates there are.
  std::vector<std::string> tokens;
  for (const auto& record : records) {
    if (std::find(tokens.begin(), tokens.end(), record.refresh_token()) == tokens.end())
      tokens.push_back(record.refresh_token());
  }
  if (!tokens.empty()) auth_logout(handle.client, tokens);
  // Also when nothing decodable was found: this clears a broken secret.
  if (!delete_record(handle.vault, *lock)) {
    return base::unexpected(lost() ? SigninError::busy() : SigninError::no_vault());
  }
  // The other shells learn of the sign-out only from the marker: one that
  // cannot be raised (the lock lost, the directory unwritable) fails it.
  if (!write_signed_out_at(*lock)) return base::unexpected(SigninError::busy());
  return !records.empty();
}

namespace {

SigninError from_net(NetError error) {
  switch (error) {
    case NetError::Refused:
      return SigninError::refused();
    case NetError::Unavailable:
      return SigninError::other("unavailable");
    case NetError::BadReply:
      return SigninError::other("bad-reply");
  }
  return SigninError::other("unavailable");
}

// Steps shared by mint and adopt, under the lock: the client-session trade
// and the keyring write. The keyring is written only once every call before
// it succeeded.
base::Expected<bool, SigninError> store_session(SigninHandle& handle, std::string_view ticket,
                                                const DeviceLock& lock) {
  auto session = sso_client_session(handle.client, ticket);
  if (!session) return base::unexpected(from_net(session.error()));
  auto record = make_record(session->user_id, session->refresh_token);
  if (!record) return base::unexpected(SigninError::no_vault());
  // Written only while the lock is still this holder's; one that lost it
  // (its calls outlasted the hold's bound) leaves the record to the new holder.
  if (!save_record(handle.vault, record_json(*record), lock)) {
    return base::unexpected(lock.still_held() ? SigninError::no_vault() : SigninError::busy());
  }
  return true;
}

base::Expected<bool, SigninError> log_outcome(std::string_view word,
                                              base::Expected<bool, SigninError> outcome,
                                              std::string_view success) {
  std::string line(word);
  line += ": ";
  if (outcome) {
    line += success;
  } else {
    line += outcome.error().text();
  }
  signin_log(line);
  return outcome;
}

}  // namespace

base::Expected<bool, SigninError> mint(SigninHandle handle, std::string access) {
  base::Expected<bool, SigninError> outcome = base::unexpected(SigninError::other("bad-token"));
  if (!trim_white_space(access).empty()) {
    auto lock = acquire_device_lock(handle.dir, handle.lock_timeout);
    if (!lock) {
      outcome = base::unexpected(SigninError::busy());
    } else {
      auto ticket = sso_ticket(handle.client, access);
      if (!ticket) {
        outcome = base::unexpected(from_net(ticket.error()));
      } else {
        outcome = store_session(handle, *ticket, *lock);
      }
      release_device_lock(*lock);
    }
  }
  { [[maybe_unused]] SigninHandle dropped = std::move(handle); }
  return log_outcome("mint", std::move(outcome), "shared record written");
}

base::Expected<bool, SigninError> adopt(SigninHandle handle, std::string ticket) {
  base::Expected<bool, SigninError> outcome = base::unexpected(SigninError::other("bad-ticket"));
  if (!trim_white_space(ticket).empty()) {
    auto lock = acquire_device_lock(handle.dir, handle.lock_timeout);
    if (!lock) {
      outcome = base::unexpected(SigninError::busy());
    } else {
      outcome = store_session(handle, ticket, *lock);
      release_device_lock(*lock);
    }
  }
  { [[maybe_unused]] SigninHandle dropped = std::move(handle); }
  return log_outcome("adopt", std::move(outcome), "shared record written");
}

base::Expected<bool, SigninError> forget(SigninHandle handle) {
  auto outcome = sign_out(handle);
  { [[maybe_unused]] SigninHandle dropped = std::move(handle); }
  const std::string_view success = outcome && *outcome ? "record removed" : "no record";
  return log_outcome("forget", std::move(outcome), success);
}

base::Expected<bool, SigninError> mint(std::filesystem::path dir, std::string access) {
  return mint(make_handle(std::move(dir)), std::move(access));
}

base::Expected<bool, SigninError> adopt(std::filesystem::path dir, std::string ticket) {
  return adopt(make_handle(std::move(dir)), std::move(ticket));
}

base::Expected<bool, SigninError> forget(std::filesystem::path dir) {
  return forget(make_handle(std::move(dir)));
}

}  // namespace shared_signin

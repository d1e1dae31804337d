// The keyring item that holds the shared record, reached through the
// freedesktop Secret Service. Every call blocks on the session bus and runs
// its own GLib loop, so it works on any thread, with or without a main loop.
#pragma once

#include "base/expected.h"
#include "shared-signin/record.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shared_signin {

struct SigninHandle;
class DeviceLock;

struct Vault {
  std::string service;
  std::string account;
};

// service "ir.tovak.desktop.signin", account "shared": the item every shell shares.
Vault shared_vault();

// The prepared lookup of one vault's item; touches nothing in the keyring.
class Entry {
 public:
  const Vault& vault() const { return vault_; }

 private:
  friend base::Expected<Entry, std::string> open_entry(const Vault& vault);
  explicit Entry(Vault vault) : vault_(std::move(vault)) {}
  Vault vault_;
};

base::Expected<Entry, std::string> open_entry(const Vault& vault);

// No usable record in the keyring (absent, undecodable or rule-breaking).
struct NoRecord {
  bool operator==(const NoRecord&) const = default;
};
// The keyring could not be read; carries the store's own text.
struct VaultError {
  std::string text;
  // More than one item matched, so there is no telling which is the record.
  bool duplicates = false;
};
using LoadOutcome = std::variant<SharedRecord, NoRecord, VaultError>;

// The calls that take a held `lock` are those of an operation under the
// device lock: they end, as failures, once the lock's hold reaches its bound
// (a keyring that waits on an unlock prompt or a daemon that does not answer
// keeps nobody out for long), and they write only while the lock is still
// held. A caller that sees one fail asks the lock whether it lost it.

// Reads the item of the handle's vault afresh.
LoadOutcome load_record(const SigninHandle& handle);
LoadOutcome load_record(const SigninHandle& handle, const DeviceLock& lock);

// The records of every item the lookup matches, duplicates included; items
// whose secret cannot be read or decoded are left out. Only a sign-out needs
// this: it must end every session a duplicate still holds.
base::Expected<std::vector<SharedRecord>, std::string> load_every_record(const Vault& vault,
                                                                         const DeviceLock& lock);

// Replaces the item's secret with `json`, creating the item in the default
// collection when none matches.
base::Status save_record(const Vault& vault, std::string_view json);
base::Status save_record(const Vault& vault, std::string_view json, const DeviceLock& lock);

// Deletes every matching item, duplicates included; no item is success.
base::Status delete_record(const Vault& vault);
base::Status delete_record(const Vault& vault, const DeviceLock& lock);

}  // namespace shared_signin

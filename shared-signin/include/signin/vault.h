// The keyring item that holds the shared record, reached through the
// freedesktop Secret Service. Every call blocks on the session bus and runs
// its own GLib loop, so it works on any thread, with or without a main loop.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "signin/record.h"

namespace signin {

struct SigninHandle;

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

// Reads the item of the handle's vault afresh.
LoadOutcome load_record(const SigninHandle& handle);

// The records of every item the lookup matches, duplicates included; items
// whose secret cannot be read or decoded are left out. Only a sign-out needs
// this: it must end every session a duplicate still holds.
base::Expected<std::vector<SharedRecord>, std::string> load_every_record(const Vault& vault);

// Replaces the item's secret with `json`, creating the item in the default
// collection when none matches.
base::Status save_record(const Vault& vault, std::string_view json);

// Deletes every matching item, duplicates included; no item is success.
base::Status delete_record(const Vault& vault);

}  // namespace signin

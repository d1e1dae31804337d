#include "shared-signin/vault.h"

#include "shared-signin/device.h"
#include "shared-signin/handle.h"
#include "shared-signin/platform.h"
#include "store/lock_access.h"
#include "store/secret_ptr.h"
#include "text.h"

#include <libsecret/secret.h>

#include <optional>
#include <vector>

namespace shared_signin {
namespace {

using base::GOutPtr;
using base::GRefPtr;

constexpr const char* kTarget = "default";

// Items written by other clients (secret-tool's generic schema, other
// shells) must match, so lookups never add the schema's name.
const SecretSchema* item_schema() {
  static const SecretSchema schema = {"ir.tovak.desktop.signin.Shared",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

GRefPtr<GHashTable> attributes(const Vault& vault, bool with_target, bool with_client) {
  auto table = GRefPtr<GHashTable>::adopt(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(vault.service.c_str()));
  g_hash_table_insert(table.get(), g_strdup("username"), g_strdup(vault.account.c_str()));
  if (with_target) g_hash_table_insert(table.get(), g_strdup("target"), g_strdup(kTarget));
  if (with_client) {
    g_hash_table_insert(table.get(), g_strdup("application"),
                        g_strdup(platform_settings().client_name.c_str()));
  }
  return table;
}

// What bounds the calls of one operation: under the device lock they are
// cancelled when the hold reaches its bound, and a write goes out only while
// the lock is still held. Without a lock, neither.
struct Bound {
  GCancellable* cancel = nullptr;
  const DeviceLock* lock = nullptr;

  static Bound of(const DeviceLock& lock) { return {LockAccess::cancellable(lock), &lock}; }
  bool may_write() const { return !lock || lock->still_held(); }
};

constexpr const char* kLockLost = "the device lock is no longer held";

constexpr auto kSearchFlags =
    static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);

// libsecret's shared connection and session, opened on first use. A session
// left over from a daemon that went away would fail every later call, so any
// failure drops it and the next operation connects afresh.
base::Unexpected<std::string> drop_connection(const GOutPtr<GError>& err, const char* fallback) {
  secret_service_disconnect();
  return base::unexpected(base::error_message(err.get(), fallback));
}

base::Expected<GRefPtr<SecretService>, std::string> connect(const Bound& bound) {
  GOutPtr<GError> err;
  // No session up front: libsecret opens it (a Diffie-Hellman exchange, the
  // dearest step of a cold lookup) only once a secret is read or written, so
  // a lookup that finds nothing never pays for it.
  auto service =
      GRefPtr<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_NONE, bound.cancel, err.out()));
  if (!service || err) return drop_connection(err, "the Secret Service cannot be reached");
  return service;
}

base::Expected<GRefPtr<SecretCollection>, std::string> default_collection(SecretService* service,
                                                                          const Bound& bound) {
  GOutPtr<GError> err;
  auto collection = GRefPtr<SecretCollection>::adopt(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, bound.cancel, err.out()));
  if (err) return drop_connection(err, "the default collection cannot be opened");
  return collection;  // null: there is no default collection
}

// What one lookup matched, in the order the store gave it.
struct Matches {
  GRefPtr<SecretService> service;
  std::vector<GRefPtr<SecretItem>> items;
};

// Readers that only report state do not take the device lock, so an item can
// be deleted between the search that found it and the reading of its secret.
// The item is then simply gone, which a fresh lookup shows.
bool vanished(const GOutPtr<GError>& err) {
  const GError* e = err.get();
  return e && ((e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT) ||
               (e->domain == G_DBUS_ERROR &&
                (e->code == G_DBUS_ERROR_UNKNOWN_METHOD || e->code == G_DBUS_ERROR_UNKNOWN_OBJECT)));
}

// The lookup every shell makes: the exact three attributes in any
// collection, else service and username alone in the default collection.
base::Expected<Matches, std::string> find_items_once(const Entry& entry, const Bound& bound, bool& gone) {
  auto service = connect(bound);
  if (!service) return base::unexpected(std::move(service).error());
  {
    auto exact = attributes(entry.vault(), true, false);
    GOutPtr<GError> err;
    auto items = base::adopt_object_list<SecretItem>(secret_service_search_sync(
        service->get(), item_schema(), exact.get(), kSearchFlags, bound.cancel, err.out()));
    if (err) {
      gone = vanished(err);
      return drop_connection(err, "the keyring cannot be searched");
    }
    if (!items.empty()) return Matches{std::move(*service), std::move(items)};
  }
  auto collection = default_collection(service->get(), bound);
  if (!collection) return base::unexpected(std::move(collection).error());
  if (!*collection) return Matches{std::move(*service), {}};
  auto loose = attributes(entry.vault(), false, false);
  GOutPtr<GError> err;
  auto items = base::adopt_object_list<SecretItem>(secret_collection_search_sync(
      collection->get(), item_schema(), loose.get(), kSearchFlags, bound.cancel, err.out()));
  if (err) {
    gone = vanished(err);
    return drop_connection(err, "the default collection cannot be searched");
  }
  return Matches{std::move(*service), std::move(items)};
}

base::Expected<Matches, std::string> find_items(const Entry& entry, const Bound& bound) {
  for (int attempt = 1;; ++attempt) {
    bool gone = false;
    auto found = find_items_once(entry, bound, gone);
    if (found || !gone || attempt == 3) return found;
  }
}

constexpr const char* kDuplicates = "more than one keyring item matches";

struct Found {
  GRefPtr<SecretService> service;
  GRefPtr<SecretItem> item;  // null when nothing matches
};

// Reading and writing need the one item: with several there is no telling
// which holds the record, nor which one a peer will read next.
base::Expected<Found, std::string> find_item(const Entry& entry, const Bound& bound,
                                             bool* duplicates = nullptr) {
  auto found = find_items(entry, bound);
  if (!found) return base::unexpected(std::move(found).error());
  if (found->items.size() > 1) {
    if (duplicates) *duplicates = true;
    return base::unexpected(std::string(kDuplicates));
  }
  Found one{std::move(found->service), {}};
  if (!found->items.empty()) one.item = std::move(found->items.front());
  return one;
}

// The item's secret as text; nothing when the item went away meanwhile.
base::Expected<std::optional<std::string>, std::string> read_secret(SecretItem* item, const Bound& bound) {
  auto value = GRefPtr<SecretValue>::adopt(secret_item_get_secret(item));
  if (!value) {
    GOutPtr<GError> err;
    if (!secret_item_load_secret_sync(item, bound.cancel, err.out())) {
      if (vanished(err)) return std::optional<std::string>();
      return drop_connection(err, "the keyring item's secret cannot be read");
    }
    value = GRefPtr<SecretValue>::adopt(secret_item_get_secret(item));
    if (!value) return base::unexpected(std::string("the keyring item is locked"));
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  std::string text(data ? data : "", data ? length : 0);
  if (!is_valid_utf8(text))
    return base::unexpected(std::string("the keyring item's secret is not valid UTF-8"));
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Vault shared_vault() { return Vault{"ir.tovak.desktop.signin", "shared"}; }

base::Expected<Entry, std::string> open_entry(const Vault& vault) {
  // D-Bus carries only UTF-8 strings; say so here rather than let the bus
  // layer reject the message.
  if (!is_valid_utf8(vault.service) || !is_valid_utf8(vault.account) ||
      vault.service.find('\0') != std::string::npos || vault.account.find('\0') != std::string::npos) {
    return base::unexpected(std::string("the keyring entry's name is not valid text"));
  }
  return Entry(vault);
}

namespace {

LoadOutcome load(const SigninHandle& handle, const Bound& bound) {
  auto entry = open_entry(handle.vault);
  if (!entry) return VaultError{std::move(entry).error()};
  std::optional<std::string> text;
  for (int attempt = 1; !text && attempt <= 2; ++attempt) {
    bool duplicates = false;
    auto found = find_item(*entry, bound, &duplicates);
    if (!found) return VaultError{std::move(found).error(), duplicates};
    if (!found->item) return NoRecord{};
    auto secret = read_secret(found->item.get(), bound);
    if (!secret) return VaultError{std::move(secret).error()};
    text = std::move(*secret);
  }
  if (!text) return NoRecord{};
  if (auto record = decode_record(*text)) return *record;
  return NoRecord{};
}

base::Status save(const Vault& vault, std::string_view json, const Bound& bound) {
  auto entry = open_entry(vault);
  if (!entry) return base::unexpected(std::move(entry).error());
  auto found = find_item(*entry, bound);
  if (!found) return base::unexpected(std::move(found).error());
  auto value = GRefPtr<SecretValue>::adopt(
      secret_value_new(json.data(), static_cast<gssize>(json.size()), "text/plain"));
  if (!bound.may_write()) return base::unexpected(std::string(kLockLost));
  GOutPtr<GError> err;
  if (found->item) {
    if (!secret_item_set_secret_sync(found->item.get(), value.get(), bound.cancel, err.out())) {
      return drop_connection(err, "the keyring item cannot be written");
    }
    return {};
  }
  auto attrs = attributes(vault, true, true);
  const std::string label = "Tovak shared sign-in (" + vault.account + ")";
  if (!secret_service_store_sync(found->service.get(), item_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value.get(), bound.cancel, err.out())) {
    return drop_connection(err, "the keyring item cannot be created");
  }
  return {};
}

base::Status remove(const Vault& vault, const Bound& bound) {
  auto entry = open_entry(vault);
  if (!entry) return base::unexpected(std::move(entry).error());
  auto found = find_items(*entry, bound);
  if (!found) return base::unexpected(std::move(found).error());
  // Every match goes: duplicates left behind would make every later read
  // fail, and a sign-out is how the user gets out of that.
  for (const auto& item : found->items) {
    if (!bound.may_write()) return base::unexpected(std::string(kLockLost));
    GOutPtr<GError> err;
    if (!secret_item_delete_sync(item.get(), bound.cancel, err.out())) {
      // An item that another shell deleted since it was found is gone, which
      // is what this call wanted.
      if (vanished(err)) continue;
      return drop_connection(err, "the keyring item cannot be deleted");
    }
  }
  return {};
}

}  // namespace

LoadOutcome load_record(const SigninHandle& handle) { return load(handle, Bound{}); }

LoadOutcome load_record(const SigninHandle& handle, const DeviceLock& lock) {
  return load(handle, Bound::of(lock));
}

base::Expected<std::vector<SharedRecord>, std::string> load_every_record(const Vault& vault,
                                                                         const DeviceLock& lock) {
  const Bound bound = Bound::of(lock);
  auto entry = open_entry(vault);
  if (!entry) return base::unexpected(std::move(entry).error());
  auto found = find_items(*entry, bound);
  if (!found) return base::unexpected(std::move(found).error());
  std::vector<SharedRecord> records;
  for (const auto& item : found->items) {
    auto secret = read_secret(item.get(), bound);
    if (!secret || !*secret) continue;
    if (auto record = decode_record(**secret)) records.push_back(std::move(*record));
  }
  return records;
}

base::Status save_record(const Vault& vault, std::string_view json) { return save(vault, json, Bound{}); }

base::Status save_record(const Vault& vault, std::string_view json, const DeviceLock& lock) {
  return save(vault, json, Bound::of(lock));
}

base::Status delete_record(const Vault& vault) { return remove(vault, Bound{}); }

base::Status delete_record(const Vault& vault, const DeviceLock& lock) {
  return remove(vault, Bound::of(lock));
}

}  // namespace shared_signin

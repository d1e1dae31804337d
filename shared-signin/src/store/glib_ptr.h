// Owning pointers for the GLib and libsecret objects the keyring layer meets,
// so that no path through it frees by hand.
#pragma once

#include <glib-object.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace signin::glib {

struct ObjectUnref {
  void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
  void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// A GList of owned GObjects.
struct ObjectListFree {
  void operator()(GList* l) const noexcept { g_list_free_full(l, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

// Collects a GError from a C call: `glib::ErrorOut err; f(..., err.out());`.
class ErrorOut {
 public:
  GError** out() noexcept { return &raw_; }
  ~ErrorOut() {
    if (raw_) g_error_free(raw_);
  }
  explicit operator bool() const noexcept { return raw_ != nullptr; }
  const GError* get() const noexcept { return raw_; }
  std::string text(const char* fallback) const {
    return raw_ && raw_->message ? std::string(raw_->message) : std::string(fallback);
  }

 private:
  GError* raw_ = nullptr;
};

}  // namespace signin::glib

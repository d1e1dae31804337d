// Ownership of GLib and GObject resources, the one way every layer holds
// them: GRefPtr for reference-counted objects, GUniquePtr for what has a
// single owner and a free function, GOutPtr for out-parameters such as
// GError**. A layer that wraps another library (WebKit, libsecret) adds the
// traits of that library's types next to its own code by specialising
// GRefTraits or GDeleter; nothing calls an unref or free function by hand.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

// How a reference-counted type is referenced and released. The primary
// template serves GObject types; boxed types specialise it.
template <class T>
struct GRefTraits {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
  // A fresh floating object becomes ours on adoption; otherwise dropping the
  // pointer would destroy an object that a container was meant to sink.
  static void adopted(T* p) {
    if (g_object_is_floating(p)) g_object_ref_sink(p);
  }
};

#define BASE_GLIB_REF_TRAITS(Type, ref_fn, unref_fn) \
  template <>                                        \
  struct GRefTraits<Type> {                          \
    static void ref(Type* p) { ref_fn(p); }          \
    static void unref(Type* p) { unref_fn(p); }      \
    static void adopted(Type*) {}                    \
  };

BASE_GLIB_REF_TRAITS(GBytes, g_bytes_ref, g_bytes_unref)
BASE_GLIB_REF_TRAITS(GHashTable, g_hash_table_ref, g_hash_table_unref)
BASE_GLIB_REF_TRAITS(GMainContext, g_main_context_ref, g_main_context_unref)
BASE_GLIB_REF_TRAITS(GMainLoop, g_main_loop_ref, g_main_loop_unref)
BASE_GLIB_REF_TRAITS(GSource, g_source_ref, g_source_unref)

// A counted reference. `adopt` takes over a reference the caller already
// owns (what a `_new` or transfer-full call returns); `ref` takes one more.
template <class T>
class GRefPtr {
 public:
  using Traits = GRefTraits<T>;

  GRefPtr() noexcept = default;
  GRefPtr(std::nullptr_t) noexcept {}

  [[nodiscard]] static GRefPtr adopt(T* p) {
    GRefPtr r;
    if (p) Traits::adopted(p);
    r.p_ = p;
    return r;
  }
  [[nodiscard]] static GRefPtr ref(T* p) {
    GRefPtr r;
    if (p) Traits::ref(p);
    r.p_ = p;
    return r;
  }

  GRefPtr(const GRefPtr& o) : p_(o.p_) {
    if (p_) Traits::ref(p_);
  }
  GRefPtr(GRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRefPtr& operator=(GRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRefPtr() { reset(); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Hands the reference to the caller.
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) Traits::unref(p);
  }

  friend bool operator==(const GRefPtr& a, const GRefPtr& b) noexcept { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

// The free function of each type with one owner. A char or guchar pointer
// is a g_malloc'd buffer; a GList or GSList frees its links only.
template <class T>
struct GDeleter;

#define BASE_FOR_EACH_GLIB_DELETER(macro)                                                        \
  macro(char, g_free) macro(guchar, g_free) macro(char*, g_strfreev) macro(GError, g_error_free) \
      macro(GList, g_list_free) macro(GSList, g_slist_free)

#define BASE_GLIB_DELETER(Type, free_fn)                    \
  template <>                                               \
  struct GDeleter<Type> {                                   \
    void operator()(Type* p) const noexcept { free_fn(p); } \
  };

BASE_FOR_EACH_GLIB_DELETER(BASE_GLIB_DELETER)

template <class T>
using GUniquePtr = std::unique_ptr<T, GDeleter<T>>;

// Collects what a C call hands back through a T** out-parameter:
// `GOutPtr<GError> error; f(..., error.out());`. Freed with the holder
// unless taken.
template <class T>
class GOutPtr {
 public:
  GOutPtr() noexcept = default;
  GOutPtr(const GOutPtr&) = delete;
  GOutPtr& operator=(const GOutPtr&) = delete;
  ~GOutPtr() { reset(); }

  // Whatever an earlier call left is freed first.
  T** out() noexcept {
    reset();
    return &p_;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  [[nodiscard]] GUniquePtr<T> release() noexcept { return GUniquePtr<T>(std::exchange(p_, nullptr)); }
  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) GDeleter<T>()(p);
  }

 private:
  T* p_ = nullptr;
};

// An error's message, or `fallback` when there is no error or no message.
inline std::string error_message(const GError* error, std::string_view fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

// Takes over a transfer-full GList of GObjects as a vector of references.
template <class T>
std::vector<GRefPtr<T>> adopt_object_list(GList* list) {
  std::vector<GRefPtr<T>> out;
  try {
    out.reserve(g_list_length(list));
  } catch (...) {
    g_list_free_full(list, g_object_unref);
    throw;
  }
  // Nothing below can throw once the room is there.
  for (GList* at = list; at != nullptr; at = at->next) {
    out.push_back(GRefPtr<T>::adopt(static_cast<T*>(at->data)));
  }
  g_list_free(list);
  return out;
}

}  // namespace base

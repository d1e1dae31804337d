// One ownership vocabulary for GLib objects: a ref-counting pointer for
// GObjects (and JSC/WebKit boxed types with their own ref/unref), and unique
// pointers for g_free'd strings and GErrors. Application code never calls
// g_object_unref by hand.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace webview::detail {

template <class T>
struct RefTraits {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
};

template <class T, class Traits = RefTraits<T>>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}
  // Takes a new reference, sinking a floating one.
  static GRef ref(T* p) {
    GRef r;
    if (p) {
      if constexpr (std::is_same_v<Traits, RefTraits<T>>) {
        g_object_ref_sink(p);
      } else {
        Traits::ref(p);
      }
      r.p_ = p;
    }
    return r;
  }
  // Takes over a reference that the caller owns.
  static GRef adopt(T* p) {
    GRef r;
    r.p_ = p;
    return r;
  }
  GRef(const GRef& o) : p_(o.p_) {
    if (p_) Traits::ref(p_);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) Traits::unref(p_);
  }
  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Boxed types with their own ref and unref.
struct BytesTraits {
  static void ref(GBytes* p) { g_bytes_ref(p); }
  static void unref(GBytes* p) { g_bytes_unref(p); }
};
using GBytesRef = GRef<GBytes, BytesTraits>;

struct ReplyTraits {
  static void ref(WebKitScriptMessageReply* p) { webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
using ReplyRef = GRef<WebKitScriptMessageReply, ReplyTraits>;

struct UserScriptTraits {
  static void ref(WebKitUserScript* p) { webkit_user_script_ref(p); }
  static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};
using UserScriptRef = GRef<WebKitUserScript, UserScriptTraits>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Out-pointer for functions that report a GError**.
class GErrorOut {
 public:
  explicit GErrorOut(GErrorPtr& target) : target_(target) {}
  ~GErrorOut() { target_.reset(raw_); }
  operator GError**() { return &raw_; }

 private:
  GErrorPtr& target_;
  GError* raw_ = nullptr;
};

}  // namespace webview::detail

// The ownership vocabulary: each holder releases exactly what it owns, once.
// Counts are read off real GObjects; a double release or a leak would show
// as a wrong count here or as a sanitizer report.
#include <base/errno_text.h>
#include <base/exception_text.h>
#include <base/fd.h>
#include <base/glib_ptr.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

using base::GRefPtr;

// A plain GObject that reports when it is finalised.
struct Watched {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  gpointer alive = object;
  Watched() { g_object_add_weak_pointer(object, &alive); }
  guint count() const { return alive ? static_cast<GObject*>(alive)->ref_count : 0; }
};

TEST(GRefPtr, CountsFollowAdoptRefCopyMoveAndReset) {
  Watched w;
  auto owner = GRefPtr<GObject>::adopt(w.object);
  EXPECT_EQ(w.count(), 1u);
  {
    auto extra = GRefPtr<GObject>::ref(w.object);
    GRefPtr<GObject> copy = owner;
    EXPECT_EQ(w.count(), 3u);
    GRefPtr<GObject> moved = std::move(copy);
    EXPECT_EQ(w.count(), 3u);
    EXPECT_FALSE(copy);
    moved = owner;  // the same object again: one reference given back, one taken
    EXPECT_EQ(w.count(), 3u);
    moved = nullptr;
    EXPECT_EQ(w.count(), 2u);
  }
  EXPECT_EQ(w.count(), 1u);
  GObject* raw = owner.release();
  EXPECT_FALSE(owner);
  EXPECT_EQ(w.count(), 1u);
  auto again = GRefPtr<GObject>::adopt(raw);
  again.reset();
  EXPECT_EQ(w.alive, nullptr);
}

TEST(GRefPtr, AdoptingAFloatingObjectOwnsItAndRefLeavesItFloating) {
  Watched adopted;
  g_object_force_floating(adopted.object);
  {
    auto owner = GRefPtr<GObject>::adopt(adopted.object);
    EXPECT_FALSE(g_object_is_floating(adopted.object));
    EXPECT_EQ(adopted.count(), 1u);
  }
  EXPECT_EQ(adopted.alive, nullptr);

  // Holding a floating object for a while must not take it from whoever
  // sinks it later.
  Watched held;
  g_object_force_floating(held.object);
  { auto extra = GRefPtr<GObject>::ref(held.object); }
  EXPECT_TRUE(g_object_is_floating(held.object));
  EXPECT_EQ(held.count(), 1u);
  g_object_ref_sink(held.object);
  g_object_unref(held.object);
  EXPECT_EQ(held.alive, nullptr);
}

TEST(GRefPtr, BoxedTypesUseTheirOwnCount) {
  auto bytes = GRefPtr<GBytes>::adopt(g_bytes_new("abc", 3));
  GRefPtr<GBytes> copy = bytes;
  EXPECT_EQ(copy.get(), bytes.get());
  EXPECT_EQ(g_bytes_get_size(copy.get()), 3u);
}

TEST(AdoptObjectList, TakesEveryElementAndFreesTheLinks) {
  Watched a, b, c;
  GList* list = nullptr;
  for (GObject* o : {a.object, b.object, c.object}) list = g_list_append(list, o);
  {
    auto items = base::adopt_object_list<GObject>(list);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].get(), a.object);
    EXPECT_EQ(items[2].get(), c.object);
    EXPECT_EQ(b.count(), 1u);
  }
  EXPECT_EQ(a.alive, nullptr);
  EXPECT_EQ(b.alive, nullptr);
  EXPECT_EQ(c.alive, nullptr);
  EXPECT_TRUE(base::adopt_object_list<GObject>(nullptr).empty());
}

TEST(GOutPtr, FreesWhatEachCallLeftAndHandsOverOnRelease) {
  const auto domain = g_quark_from_static_string("ownership-test");
  base::GOutPtr<GError> error;
  EXPECT_FALSE(error);
  g_set_error_literal(error.out(), domain, 1, "first");
  // A second use frees the first error instead of losing it.
  g_set_error_literal(error.out(), domain, 2, "second");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 2);
  EXPECT_EQ(base::error_message(error.get(), "fallback"), "second");
  base::GUniquePtr<GError> taken = error.release();
  EXPECT_FALSE(error);
  EXPECT_STREQ(taken->message, "second");
  EXPECT_EQ(base::error_message(nullptr, "fallback"), "fallback");

  base::GOutPtr<char> text;
  *text.out() = g_strdup("owned");
  EXPECT_STREQ(text.get(), "owned");
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceWhoeverEndsUpOwningIt) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  base::Fd write_end(ends[1]);
  {
    base::Fd read_end(ends[0]);
    base::Fd moved = std::move(read_end);
    EXPECT_FALSE(read_end);
    EXPECT_EQ(moved.get(), ends[0]);
    EXPECT_TRUE(is_open(ends[0]));
  }
  EXPECT_FALSE(is_open(ends[0]));

  EXPECT_EQ(write_end.close(), 0);
  EXPECT_FALSE(write_end);
  EXPECT_FALSE(is_open(ends[1]));
  EXPECT_EQ(write_end.close(), 0);  // nothing held, nothing closed

  ASSERT_EQ(::pipe(ends), 0);
  base::Fd kept(ends[0]);
  const int raw = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_TRUE(is_open(raw));
  base::Fd stolen(raw);
  ::close(raw);
  EXPECT_EQ(stolen.close(), EBADF);  // the close's own error is answered
  ::close(ends[1]);

  EXPECT_FALSE(base::Fd(-1));
}

TEST(ErrnoText, MatchesStrerrorWithOrWithoutTheNumber) {
  for (int err : {ENOENT, EACCES, EINTR, 0, 4242}) {
    const std::string message = std::strerror(err);
    EXPECT_EQ(base::errno_text(err), message) << err;
    EXPECT_EQ(base::system_error_text(err), message + " (os error " + std::to_string(err) + ")") << err;
  }
  EXPECT_EQ(base::system_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(ExceptionText, WhatOfStandardExceptionsOnly) {
  auto caught = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return std::current_exception();
    }
  };
  EXPECT_EQ(base::exception_what(caught(std::runtime_error("disk full"))), "disk full");
  EXPECT_EQ(base::exception_text(caught(std::runtime_error(""))), "");
  EXPECT_EQ(base::exception_what(caught(42)), std::nullopt);
  EXPECT_EQ(base::exception_text(caught(42)), "unknown error");
  EXPECT_EQ(base::exception_what(nullptr), std::nullopt);
}

}  // namespace

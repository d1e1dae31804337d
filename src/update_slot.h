// The desktop shell's one managed state: the download of an update installer
// in progress, behind a lock that remembers when a holder ended abnormally.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

namespace tovak {

// Which file a name stood for when it was checked: what is found under that
// name later is the same file only if it has the same identity.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct Download {
  std::filesystem::path path;  // the staged file
  std::uint64_t total = 0;     // announced size; 0 when none was given
  std::uint64_t received = 0;  // bytes appended since the begin
  // The staging directory and the staged file as begin made and checked
  // them; later calls work only on these very two.
  FileIdentity directory;
  FileIdentity file;
};

class UpdateSlot {
 public:
  // A held lock: `UpdateSlot::Guard guard(slot); if (guard.broken()) ...`.
  // Destroyed while an exception unwinds, it marks the slot broken.
  class Guard {
   public:
    explicit Guard(UpdateSlot& slot)
        : slot_(slot), lock_(slot.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) slot_.broken_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // True when an earlier holder ended abnormally; the content must not be used.
    bool broken() const { return slot_.broken_; }
    std::optional<Download>& download() { return slot_.download_; }

   private:
    UpdateSlot& slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

 private:
  std::mutex mutex_;
  bool broken_ = false;  // only read and written under mutex_
  std::optional<Download> download_;
};

}  // namespace tovak

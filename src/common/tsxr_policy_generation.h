// The policy generation: a counter the daemon keeps in <install>/ipc/TSXRdaemon.gen and raises
// whenever what it answers may have changed (an update request, a newer policy replica, its
// start and its stop). Interceptors map the file read-only and keep an answer of the daemon
// only while the counter stays where it was when they asked.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <mutex>
#include <string>

#define TSXR_GENERATION_FILE_NAME "TSXRdaemon.gen"

// <install>/ipc/TSXRdaemon.gen.
std::string tsxr_policy_generation_path(const std::string &install);

// The daemon's side. The file is opened in place, never replaced, so that interceptors that
// mapped it see every raise.
class PolicyGenerationWriter {
 public:
  PolicyGenerationWriter() = default;
  PolicyGenerationWriter(const PolicyGenerationWriter &) = delete;
  PolicyGenerationWriter &operator=(const PolicyGenerationWriter &) = delete;
  ~PolicyGenerationWriter() { detach(); }

  // Opens (creating it when absent) and maps the file, then raises the counter. False when it
  // cannot: the path is a link or not a regular file of this user.
  bool attach(const std::string &path);
  void raise();
  // Raises the counter a last time and lets the file go.
  void detach();

 private:
  std::mutex mutex_;
  int fd_ = -1;
  uint64_t *counter_ = nullptr;
};

// What a reader saw: the counter, and which mapping of the file it was read from.
struct PolicyGeneration {
  uint64_t attachment = 0;  // 0: no trustworthy file
  uint64_t counter = 0;
  bool usable() const { return attachment != 0; }
  bool operator==(const PolicyGeneration &) const = default;
};

// The interceptors' side. The file is trusted only as a regular file that neither group nor
// others may write, owned by root or by the owner of its folder; a file that is replaced or
// appears later is found again within a second.
class PolicyGenerationReader {
 public:
  PolicyGenerationReader() = default;
  PolicyGenerationReader(const PolicyGenerationReader &) = delete;
  PolicyGenerationReader &operator=(const PolicyGenerationReader &) = delete;
  ~PolicyGenerationReader() { unmap(); }

  void set_path(const std::string &path);
  PolicyGeneration current();

 private:
  void refresh(int64_t now_ms);
  void unmap();

  std::mutex mutex_;
  std::string path_;
  const uint64_t *counter_ = nullptr;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  uint64_t attachment_ = 0;  // the mapping's number; 0 when unmapped
  bool checked_ = false;
  int64_t checked_ms_ = 0;
};

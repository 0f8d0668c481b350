// An exclusive lock on a lock file of the installation's own folders, so that two runs that
// change the same things take turns. The file is made for root alone: a local user who cannot
// open it cannot hold the lock either.
#pragma once

#include <string>

class CfgFileLock {
 public:
  enum class Result {
    ok,
    busy,    // another run held it for the whole wait
    failed,  // the lock file cannot be made or opened
  };

  CfgFileLock() = default;
  ~CfgFileLock() { release(); }
  CfgFileLock(const CfgFileLock &) = delete;
  CfgFileLock &operator=(const CfgFileLock &) = delete;

  // Takes the lock on path, waiting up to wait_ms for its holder. Taking a lock held already
  // is ok. A lock file that others may open is made anew first.
  Result acquire(const std::string &path, int wait_ms);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Removes what runs killed part-way left of their replacement files for target: the files
// ".<name>.*.new" beside it (the replacement files of xfile). Only a run that holds the lock
// of everything that writes target may call it.
void cfg_remove_stale_replacements(const std::string &target);

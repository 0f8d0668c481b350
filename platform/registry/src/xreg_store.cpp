#include "xreg_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace xreg {
namespace {

const char kDefaultRoot[] = "/var/lib/tsxr/registry";
const size_t kMaxFileSize = 256u << 20;
// How many numbered folders "<uid>.1", "<uid>.2" ... may hold a user's root when others made
// the names before it: the search for the user's folder looks at these and no more.
const unsigned kNumberedFolders = 4;

// Longest wait for a root's lock; a holder keeps it for one read, change and write.
std::atomic<int> lock_wait_ms{30000};

// One line on standard error, written at once so that lines of several writers do not mix.
void say(const std::string &text) {
  std::string line = "xreg: " + text + "\n";
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

int status_of(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:  // a symbolic link where the store keeps its own file
      return XREG_ERR_ACCESS_DENIED;
    case ENOMEM:
      return XREG_ERR_NO_MEMORY;
    default:
      return XREG_ERR_IO;
  }
}

// Closes a descriptor when it goes out of scope; closing the lock file releases the flock.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
};

// Per-user data must be the user's own and closed to everyone else.
bool private_enough(const struct stat &st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

int check_user_dir(const Store &store, bool &exists) {
  struct stat st;
  if (lstat(store.dir.c_str(), &st) != 0) {
    exists = false;
    return errno == ENOENT ? XREG_OK : status_of(errno);
  }
  exists = true;
  if (!S_ISDIR(st.st_mode) || !private_enough(st)) return XREG_ERR_ACCESS_DENIED;
  return XREG_OK;
}

int make_dir(const std::string &path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return XREG_OK;
  return status_of(errno);
}

int make_dirs(const std::string &path, mode_t mode) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    int rc = make_dir(path.substr(0, pos), mode);
    if (rc != XREG_OK) return rc;
  }
  return make_dir(path, mode);
}

// Reads the whole file; a missing file reads as empty text.
int read_text(const Store &store, std::string &text) {
  text.clear();
  if (!store.squatted.empty()) return XREG_OK;  // the user has no folder, so no values
  if (store.per_user) {
    bool exists = false;
    int rc = check_user_dir(store, exists);
    if (rc != XREG_OK || !exists) return rc;
  }
  Fd f(open(store.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (f.fd < 0) return errno == ENOENT ? XREG_OK : status_of(errno);
  struct stat st;
  if (fstat(f.fd, &st) != 0) return status_of(errno);
  if (!S_ISREG(st.st_mode)) return XREG_ERR_IO;
  if (store.per_user && !private_enough(st)) return XREG_ERR_ACCESS_DENIED;
  if (static_cast<size_t>(st.st_size) > kMaxFileSize) return XREG_ERR_CORRUPT;
  char buf[65536];
  while (true) {
    ssize_t n = read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return status_of(errno);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxFileSize) return XREG_ERR_CORRUPT;
  }
  return XREG_OK;
}

int write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return status_of(errno);
    done += static_cast<size_t>(n);
  }
  return XREG_OK;
}

// Temporary file in the same folder, flushed, then renamed over the old one: readers see
// either the old or the new contents, and a crash leaves one of them whole.
int write_atomic(const Store &store, const std::string &text) {
  std::string tmp = store.file + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return status_of(errno);
  int rc = write_all(fd, text);
  if (rc == XREG_OK && fchmod(fd, store.per_user ? 0600 : 0644) != 0) rc = status_of(errno);
  if (rc == XREG_OK && fsync(fd) != 0) rc = status_of(errno);
  if (close(fd) != 0 && rc == XREG_OK) rc = status_of(errno);
  if (rc == XREG_OK && rename(tmp.c_str(), store.file.c_str()) != 0) rc = status_of(errno);
  if (rc != XREG_OK) {
    unlink(tmp.c_str());
    return rc;
  }
  Fd dir(open(store.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) fsync(dir.fd);
  return XREG_OK;
}

int prepare_dirs(const Store &store) {
  if (!store.per_user) return make_dirs(store.dir, 0755);
  std::string users = store.dir.substr(0, store.dir.rfind('/'));
  int rc = make_dirs(users, 0755);
  if (rc == XREG_OK) rc = make_dir(store.dir, 0700);
  bool exists = false;
  if (rc == XREG_OK) rc = check_user_dir(store, exists);
  return rc;
}

// Parsed contents by file, reused while the file's bytes stay the same.
struct CacheEntry {
  std::string text;
  std::shared_ptr<const Key> tree;
};
std::mutex cache_mutex;
std::unordered_map<std::string, CacheEntry> cache;

bool owned_by_us(const std::string &path, bool &exists) {
  struct stat st;
  exists = lstat(path.c_str(), &st) == 0;
  return exists && st.st_uid == geteuid();
}

// The folder of the effective user's root under users: the first of "<uid>", "<uid>.1" ...
// "<uid>.<kNumberedFolders>" that the user owns, or, before the first write, the first of them
// nobody made yet. users is open to everyone, so anyone may make these names first; nobody
// else can make a folder the user owns, so the user's values stay where they are whatever
// names others took, and however many folders others make the search looks at these few.
// Two first writers of one user pick the same name, and one mkdir makes it. When others made
// every one of them, store.squatted names the first and the user has no root.
void find_user_dir(const std::string &users, Store &store) {
  const std::string uid = std::to_string(geteuid());
  std::string first_free;
  for (unsigned n = 0; n <= kNumberedFolders; ++n) {
    std::string candidate = users + "/" + uid;
    if (n > 0) candidate.append(".").append(std::to_string(n));
    bool exists = false;
    if (owned_by_us(candidate, exists)) {
      store.dir = candidate;
      return;
    }
    if (!exists && first_free.empty()) first_free = candidate;
  }
  if (!first_free.empty())
    store.dir = first_free;
  else
    store.squatted = users + "/" + uid;
}

// The folder that holds a root's lock: a folder (not a link to one) that no one but its
// owner, this user or root, may write, so that no one else can make, swap or remove the lock
// file. A descriptor of it, or a status after saying why.
int open_lock_folder(const Store &store, Fd &dir) {
  dir.fd = open(store.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd < 0) return status_of(errno);
  struct stat st;
  if (fstat(dir.fd, &st) != 0) return status_of(errno);
  if ((st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0) {
    say("the registry lock " + store.lock + " is not used, so " + store.file +
        " is not changed: its folder may be written by other users");
    return XREG_ERR_ACCESS_DENIED;
  }
  return XREG_OK;
}

// True when st is a lock file no one but this user can open: a regular file of this user's,
// with one name and no rights for group or others.
bool private_lock(const struct stat &st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 && st.st_nlink == 1;
}

// Opens the lock file name in dir, made without following a link, 0600. Anything else under
// the name (a lock file of an older version that others may open, a link) is removed and made
// anew: another user may hold the old one open, and so its lock.
int open_lock_file(int dir, const std::string &name, Fd &lock) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd fd(openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.fd < 0 && errno != ELOOP) return status_of(errno);
    struct stat st;
    if (fd.fd >= 0 && fstat(fd.fd, &st) != 0) return status_of(errno);
    if (fd.fd >= 0 && private_lock(st)) {
      std::swap(lock.fd, fd.fd);
      return XREG_OK;
    }
    if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return status_of(errno);
  }
  return XREG_ERR_ACCESS_DENIED;
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the exclusive lock of a root's store, waiting at most lock_wait_ms for its holder;
// a wait that ends without the lock says so, naming the lock.
int take_lock(const Store &store, Fd &lock) {
  Fd dir(-1);
  int rc = open_lock_folder(store, dir);
  if (rc != XREG_OK) return rc;
  const std::string name = store.lock.substr(store.lock.rfind('/') + 1);
  const int wait_ms = lock_wait_ms.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    Fd candidate(-1);
    rc = open_lock_file(dir.fd, name, candidate);
    if (rc != XREG_OK) return rc;
    if (flock(candidate.fd, LOCK_EX | LOCK_NB) == 0) {
      // The lock counts only while its name still leads to it: a writer that replaced an
      // older lock file may have made the name anew after this one was opened.
      struct stat held, named;
      if (fstat(candidate.fd, &held) != 0) return status_of(errno);
      if (fstatat(dir.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named)) {
        std::swap(lock.fd, candidate.fd);
        return XREG_OK;
      }
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      return status_of(errno);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      const std::string waited = wait_ms % 1000 == 0 ? std::to_string(wait_ms / 1000) + " seconds"
                                                     : std::to_string(wait_ms) + " milliseconds";
      say("gave up waiting for the registry lock " + store.lock + " after " + waited +
          ": another process holds it; " + store.file + " is not changed");
      return XREG_ERR_TIMEOUT;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

int locate(xreg_root root, Store &store) {
  const char *env = getenv("TSXR_REGISTRY_ROOT");
  std::string base = env != nullptr && *env != '\0' ? env : kDefaultRoot;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  switch (root) {
    case XREG_LOCAL_MACHINE:
      store.dir = base;
      store.file = base + "/machine.reg";
      store.lock = base + "/machine.lock";
      store.per_user = false;
      return XREG_OK;
    case XREG_CURRENT_USER:
      store.squatted.clear();
      find_user_dir(base + "/users", store);
      store.file = store.dir + "/user.reg";
      store.lock = store.dir + "/user.lock";
      store.per_user = true;
      return XREG_OK;
  }
  return XREG_ERR_INVALID_PARAM;
}

int load(const Store &store, std::shared_ptr<const Key> &tree) {
  std::string text;
  int rc = read_text(store, text);
  if (rc != XREG_OK) return rc;
  {
    std::lock_guard<std::mutex> guard(cache_mutex);
    auto it = cache.find(store.file);
    if (it != cache.end() && it->second.text == text) {
      tree = it->second.tree;
      return XREG_OK;
    }
  }
  auto fresh = std::make_shared<Key>();
  if (!parse(text, *fresh)) return XREG_ERR_CORRUPT;
  std::lock_guard<std::mutex> guard(cache_mutex);
  cache[store.file] = CacheEntry{std::move(text), fresh};
  tree = std::move(fresh);
  return XREG_OK;
}

int modify(const Store &store, const std::function<int(Key &)> &change) {
  if (!store.squatted.empty()) {
    say("the per-user registry of user " + std::to_string(geteuid()) + " is not written: other users made " +
        store.squatted + " and the next " + std::to_string(kNumberedFolders) + " numbered folders of that name");
    return XREG_ERR_ACCESS_DENIED;
  }
  int rc = prepare_dirs(store);
  if (rc != XREG_OK) return rc;
  Fd lock(-1);
  rc = take_lock(store, lock);
  if (rc != XREG_OK) return rc;
  std::string old_text;
  rc = read_text(store, old_text);
  if (rc != XREG_OK) return rc;
  Key tree;
  if (!parse(old_text, tree)) return XREG_ERR_CORRUPT;  // never overwrite what we cannot read
  rc = change(tree);
  if (rc != XREG_OK) return rc;
  std::string new_text = serialize(tree);
  if (new_text == old_text) return XREG_OK;
  return write_atomic(store, new_text);
}

void set_lock_wait_ms(int ms) { lock_wait_ms = ms; }

}  // namespace xreg

#include "xreg_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace xreg {
namespace {

const char kDefaultRoot[] = "/var/lib/tsxr/registry";
const size_t kMaxFileSize = 256u << 20;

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

// The number n of a folder name "<uid>.<n>", or 0 when name is not one.
unsigned long numbered_folder(const std::string &name, const std::string &uid) {
  if (name.size() <= uid.size() + 1 || name.compare(0, uid.size(), uid) != 0 || name[uid.size()] != '.') return 0;
  const char *digits = name.c_str() + uid.size() + 1;
  if (*digits == '0') return 0;
  for (const char *p = digits; *p; ++p)
    if (*p < '0' || *p > '9') return 0;
  errno = 0;
  unsigned long n = strtoul(digits, nullptr, 10);
  return errno == 0 ? n : 0;
}

// The folder of the effective user's root under users. It is "<uid>" unless another user made
// that name first (users is open to everyone); then it is the lowest-numbered "<uid>.<n>" the
// user made, or, before the first write, the lowest such name nobody made yet. Nobody else
// can make a folder the user owns, so the user's values keep working whatever names others
// took; two first writers of one user pick the same name, and one mkdir makes it.
std::string user_dir(const std::string &users) {
  const std::string uid = std::to_string(geteuid());
  bool exists = false;
  if (owned_by_us(users + "/" + uid, exists)) return users + "/" + uid;
  const bool squatted = exists;
  unsigned long lowest = 0;
  if (DIR *folder = opendir(users.c_str())) {
    while (const dirent *entry = readdir(folder)) {
      unsigned long n = numbered_folder(entry->d_name, uid);
      bool present = false;
      if (n != 0 && (lowest == 0 || n < lowest) && owned_by_us(users + "/" + entry->d_name, present)) lowest = n;
    }
    closedir(folder);
  }
  if (lowest != 0) return users + "/" + uid + "." + std::to_string(lowest);
  if (!squatted) return users + "/" + uid;
  for (unsigned long n = 1;; ++n) {
    std::string candidate = users + "/" + uid + "." + std::to_string(n);
    bool present = false;
    owned_by_us(candidate, present);
    if (!present) return candidate;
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
      store.dir = user_dir(base + "/users");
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
  int rc = prepare_dirs(store);
  if (rc != XREG_OK) return rc;
  Fd lock(open(store.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, store.per_user ? 0600 : 0644));
  if (lock.fd < 0) return status_of(errno);
  while (flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return status_of(errno);
  }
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

}  // namespace xreg

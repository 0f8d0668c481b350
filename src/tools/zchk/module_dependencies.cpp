#include "tools/zchk/module_dependencies.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <utility>

#include "common/tsxr_path_guard.h"
#include "tools/zchk/module_search_path.h"

namespace {

constexpr size_t kMaxVariantFolders = 64;  // subfolders of a folder's glibc-hwcaps

#if defined(__x86_64__) && defined(__LP64__)
#define ZCHK_MULTIARCH "x86_64-linux-gnu"
#elif defined(__aarch64__)
#define ZCHK_MULTIARCH "aarch64-linux-gnu"
#elif defined(__i386__)
#define ZCHK_MULTIARCH "i386-linux-gnu"
#endif

// The folders the loader searches last. Its builds differ (the multiarch folders, or the 64-bit
// ones, then the plain ones): all of them are taken, in that order, so that every folder the
// loader of this system may search is checked.
const std::vector<std::string> &default_folders() {
  static const std::vector<std::string> folders = {
#ifdef ZCHK_MULTIARCH
      "/lib/" ZCHK_MULTIARCH,
      "/usr/lib/" ZCHK_MULTIARCH,
#endif
#ifdef __LP64__
      "/lib64",
      "/usr/lib64",
#endif
      "/lib",
      "/usr/lib",
  };
  return folders;
}

std::string folder_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool contains(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A shared object of the tree: the module, or a library it needs directly or through others.
struct Object {
  std::string path;    // as the loader opened it
  std::string origin;  // its folder: $ORIGIN
  ModuleDynamic dynamic;
  int loader = -1;                                 // the object whose need brought it in; -1 for the module
  std::vector<std::string> names;                  // the names it was needed by
  std::vector<std::pair<std::string, int>> needs;  // each needed name and the object found for it
  dev_t dev = 0;
  ino_t ino = 0;
};

// What a look at one place found: a library open on a descriptor, closed with the object unless
// it was taken.
class Found {
 public:
  Found() = default;
  Found(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~Found() { reset(); }
  Found(const Found &) = delete;
  Found &operator=(const Found &) = delete;
  Found &operator=(Found &&other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
      path_ = std::move(other.path_);
    }
    return *this;
  }

  bool empty() const { return fd_ < 0; }
  const std::string &path() const { return path_; }
  int take() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::string path_;
};

class Resolver {
 public:
  Resolver(uid_t also_owner, const LoaderCache &cache, ModuleLoadPlan *plan)
      : also_owner_(also_owner), cache_(cache), plan_(plan) {}

  std::string run(int module_fd, const std::string &module_path) {
    int index = -1;
    if (std::string failure = add(module_fd, module_path, -1, &index); !failure.empty()) return failure;
    if (!objects_[0].dynamic.elf) return std::string();
    for (size_t next = 0; next < objects_.size(); ++next) {
      const std::vector<std::string> needed = objects_[next].dynamic.needed;
      for (const std::string &name : needed) {
        int found = -1;
        if (std::string failure = find(static_cast<int>(next), name, &found); !failure.empty()) return failure;
        objects_[next].needs.emplace_back(name, found);
      }
    }
    return plan();
  }

 private:
  // An object found at path, open on fd (the plan owns it, but for the module's): checked, its
  // run paths checked, and added unless it is one already found.
  std::string add(int fd, const std::string &path, int loader, int *index) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return path + ": " + strerror(errno);
    for (size_t i = 0; i < objects_.size(); ++i)
      if (objects_[i].dev == st.st_dev && objects_[i].ino == st.st_ino) {
        *index = static_cast<int>(i);
        return std::string();
      }
    if (objects_.size() > kModuleMaxLoads) return too_many();
    Object object;
    object.path = path;
    object.origin = folder_of(path);
    object.loader = loader;
    object.dev = st.st_dev;
    object.ino = st.st_ino;
    std::string error;
    if (!module_read_dynamic(fd, &object.dynamic, &error)) return path + ": " + error;
    for (const std::vector<std::string> *entries : {&object.dynamic.rpath, &object.dynamic.runpath})
      for (const std::string &entry : *entries) {
        std::string folder;
        if (!module_path_substituted(entry, object.origin, &folder))
          return "the run path entry '" + entry + "' of " + path + " cannot be checked";
        if (const std::string failure = tsxr_path_guard_failure(folder, also_owner_); !failure.empty())
          return "the run path entry '" + entry + "' of " + path + " is not safe: " + failure;
      }
    fds_.push_back(fd);
    objects_.push_back(std::move(object));
    *index = static_cast<int>(objects_.size() - 1);
    return std::string();
  }

  std::string too_many() const {
    return objects_[0].path + " needs more than " + std::to_string(kModuleMaxLoads) + " libraries, too many to check";
  }

  std::string needs_text(int requester, const std::string &name) const {
    return "the library '" + name + "' that " + objects_[static_cast<size_t>(requester)].path + " needs";
  }

  // The object for a name that requester needs: one found before that answers to the name, or
  // the first file the loader's search finds.
  std::string find(int requester, const std::string &name, int *index) {
    for (size_t i = 0; i < objects_.size(); ++i) {
      Object &object = objects_[i];
      if (contains(object.names, name) || object.dynamic.soname == name || object.path == name) {
        if (!contains(object.names, name)) object.names.push_back(name);
        *index = static_cast<int>(i);
        return std::string();
      }
    }
    Found found;
    std::string failure =
        name.find('/') != std::string::npos ? find_path(requester, name, &found) : search(requester, name, &found);
    if (!failure.empty()) return needs_text(requester, name) + failure;
    if (found.empty()) return needs_text(requester, name) + " is not found where the loader looks for it";
    const std::string path = found.path();
    const int fd = found.take();
    plan_->own(fd);
    if (failure = add(fd, path, requester, index); !failure.empty()) return failure;
    if (!contains(objects_[static_cast<size_t>(*index)].names, name))
      objects_[static_cast<size_t>(*index)].names.push_back(name);
    return std::string();
  }

  // A needed name with a '/': a path, $ORIGIN taken as the requester's folder. A path relative
  // to the queue manager's working folder cannot be checked.
  std::string find_path(int requester, const std::string &name, Found *found) {
    std::string path;
    if (!module_path_substituted(name, objects_[static_cast<size_t>(requester)].origin, &path) || path[0] != '/')
      return " cannot be checked";
    return look(path, found);
  }

  std::string search(int requester, const std::string &name, Found *found) {
    const Object &object = objects_[static_cast<size_t>(requester)];
    std::vector<std::string> folders;
    auto take = [&folders](const Object &from, const std::vector<std::string> &entries) {
      for (const std::string &entry : entries) {
        std::string folder;
        if (module_path_substituted(entry, from.origin, &folder)) folders.push_back(folder);
      }
    };
    if (object.dynamic.runpath.empty())
      for (int l = requester; l >= 0; l = objects_[static_cast<size_t>(l)].loader)
        take(objects_[static_cast<size_t>(l)], objects_[static_cast<size_t>(l)].dynamic.rpath);
    take(object, object.dynamic.runpath);
    for (const std::string &folder : folders)
      if (std::string failure = look_in(folder, name, found); !failure.empty() || !found->empty()) return failure;
    if (object.dynamic.nodeflib) return std::string();
    if (std::string failure = look_in_cache(name, found); !failure.empty() || !found->empty()) return failure;
    for (const std::string &folder : default_folders()) {
      if (std::string failure = tsxr_path_guard_failure(folder, also_owner_); !failure.empty())
        return " would be looked for in a folder that is not safe: " + failure;
      if (std::string failure = look_in(folder, name, found); !failure.empty() || !found->empty()) return failure;
    }
    return std::string();
  }

  // One place: nothing there (found stays empty), a library of this system checked and opened,
  // or why what is there is not safe. What is no library of the module's class and processor
  // the loader passes over; so does the check.
  std::string look(const std::string &path, Found *found) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? std::string() : failed(path);
    if (std::string failure = tsxr_path_guard_failure(path, also_owner_); !failure.empty())
      return " is not safe: " + failure;
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : failed(path);  // a link to nothing
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return failed(path);
    std::string failure;
    const int fd = tsxr_path_guard_open(real, also_owner_, &failure);
    if (fd < 0) return " is not safe: " + failure;
    ModuleDynamic dynamic;
    std::string error;
    const bool usable =
        module_read_dynamic(fd, &dynamic, &error) && dynamic.elf && dynamic.machine == objects_[0].dynamic.machine;
    Found here(fd, path);
    if (usable) *found = std::move(here);
    return std::string();
  }

  static std::string failed(const std::string &path) { return ": " + path + ": " + strerror(errno); }

  // A folder of the search: the variants in its glibc-hwcaps subfolders come first for the
  // loader, for the processor levels it supports. Each such subfolder is checked; the file in the
  // folder itself is the one loaded, else the variant of the highest level.
  std::string look_in(const std::string &folder, const std::string &name, Found *found) {
    std::vector<std::string> levels;
    if (!variant_folders(folder, &levels))
      return " would be looked for in " + folder + "/glibc-hwcaps, which holds more than " +
             std::to_string(kMaxVariantFolders) + " folders, too many to check";
    Found variant;
    for (const std::string &level : levels) {
      const std::string sub = folder + "/glibc-hwcaps/" + level;
      if (std::string failure = tsxr_path_guard_failure(sub, also_owner_); !failure.empty())
        return " would be looked for in a folder that is not safe: " + failure;
      Found here;
      if (std::string failure = look(sub + "/" + name, &here); !failure.empty()) return failure;
      if (variant.empty()) variant = std::move(here);
    }
    if (std::string failure = look(folder + "/" + name, found); !failure.empty() || !found->empty()) return failure;
    *found = std::move(variant);
    return std::string();
  }

  // The subfolders of folder/glibc-hwcaps, highest level first; false when there are more than
  // the check takes.
  static bool variant_folders(const std::string &folder, std::vector<std::string> *levels) {
    DIR *dir = opendir((folder + "/glibc-hwcaps").c_str());
    if (!dir) return true;
    while (const struct dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.') levels->emplace_back(entry->d_name);
    closedir(dir);
    std::sort(levels->rbegin(), levels->rend());
    return levels->size() <= kMaxVariantFolders;
  }

  // Every file the cache lists for the name is checked; the first general one of the module's
  // class and processor is loaded, else the first variant.
  std::string look_in_cache(const std::string &name, Found *found) {
    Found general, variant;
    for (const LoaderCache::File &file : cache_.files(name)) {
      Found here;
      if (std::string failure = look(file.path, &here); !failure.empty()) return failure;
      Found &slot = file.variant ? variant : general;
      if (slot.empty()) slot = std::move(here);
    }
    *found = std::move(general.empty() ? variant : general);
    return std::string();
  }

  // Each library after those it needs; once for each name it is needed by that it does not
  // answer to itself.
  std::string plan() {
    std::set<int> done{0};
    std::function<void(int)> visit = [&](int i) {
      for (const auto &[name, next] : objects_[static_cast<size_t>(i)].needs)
        if (done.insert(next).second) visit(next);
      if (i == 0) return;
      const Object &object = objects_[static_cast<size_t>(i)];
      std::vector<std::string> aliases;
      for (const std::string &name : object.names)
        if (name != object.dynamic.soname) aliases.push_back(name);
      if (aliases.empty()) aliases.emplace_back();
      for (const std::string &alias : aliases)
        plan_->loads.push_back(ModuleLoad{fds_[static_cast<size_t>(i)], object.path, object.dynamic.soname, alias});
    };
    visit(0);
    return plan_->loads.size() > kModuleMaxLoads ? too_many() : std::string();
  }

  const uid_t also_owner_;
  const LoaderCache &cache_;
  ModuleLoadPlan *plan_;
  std::vector<Object> objects_;
  std::vector<int> fds_;  // of each object; the module's is the caller's
};

}  // namespace

ModuleLoadPlan::~ModuleLoadPlan() {
  for (int fd : fds_) close(fd);
}

std::string module_dependencies_failure(int module_fd, const std::string &module_path, uid_t also_owner,
                                        const LoaderCache &cache, ModuleLoadPlan *plan) {
  plan->loads.clear();
  std::string failure = Resolver(also_owner, cache, plan).run(module_fd, module_path);
  if (!failure.empty()) plan->loads.clear();
  return failure;
}

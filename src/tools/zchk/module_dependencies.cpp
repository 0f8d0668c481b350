#include "tools/zchk/module_dependencies.h"

#include <errno.h>
#include <gnu/lib-names.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "common/tsxr_path_guard.h"
#include "tools/zchk/loader_processor.h"
#include "tools/zchk/module_search_path.h"

namespace {

// At most this many places looked at for one module: a module whose run paths and needed names
// would have the search look further is refused unchecked.
constexpr size_t kMaxLooks = 200000;
// At most this much text in the names the libraries are needed by, all together.
constexpr size_t kMaxNamesText = 1u << 20;

std::string folder_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool contains(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether path lies in one of the loader's default folders.
bool in_default_folder(const std::string &path) {
  for (const std::string &folder : loader_default_folders())
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/')
      return true;
  return false;
}

// A shared object of the tree: the module, or a library it needs directly or through others.
struct Object {
  std::string path;    // as the loader opened it
  std::string origin;  // its folder: $ORIGIN
  ModuleDynamic dynamic;
  int loader = -1;                 // the object whose need brought it in; -1 for the module
  std::vector<std::string> names;  // the names it was needed by, expanded
  std::vector<ModuleNeed> needs;   // the needs it answers, as written
  dev_t dev = 0;
  ino_t ino = 0;
};

// A run path entry or a needed name of the object in the folder origin, as the loader expands it;
// none when a token's value is not known.
std::optional<std::string> expanded(const std::string &text, const std::string &origin) {
  std::string out;
  if (!module_path_expanded(text, &origin, &out)) return std::nullopt;
  return out;
}

// What a look at one place found: a library open on a descriptor, read, closed with the object
// unless it was taken.
class Found {
 public:
  Found() = default;
  ~Found() { reset(); }
  Found(const Found &) = delete;
  Found &operator=(const Found &) = delete;

  void set(int fd, std::string path, ModuleDynamic dynamic) {
    reset();
    fd_ = fd;
    path_ = std::move(path);
    dynamic_ = std::move(dynamic);
  }
  bool empty() const { return fd_ < 0; }
  const std::string &path() const { return path_; }
  ModuleDynamic &dynamic() { return dynamic_; }
  int take() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::string path_;
  ModuleDynamic dynamic_;
};

class Resolver {
 public:
  Resolver(uid_t also_owner, const LoaderCache &cache, const LoaderLibraryPath *library_path, ModuleLoadPlan *plan)
      : also_owner_(also_owner), cache_(cache), library_path_(library_path), plan_(plan) {}

  std::string run(int module_fd, const std::string &module_path) {
    ModuleDynamic dynamic;
    std::string error;
    if (!module_read_dynamic(module_fd, &dynamic, &error)) return module_path + ": " + error;
    if (dynamic.kind != ModuleDynamic::Kind::own) return std::string();
    if (std::string failure = library_path_failure(); !failure.empty()) return failure;
    std::string failure = resolve(module_fd, module_path, std::move(dynamic));
    // Where another process's library path was searched, the report says so.
    if (!failure.empty() && library_path_ && library_path_->pid != 0)
      failure = "with " + library_path_->source + ", " + failure;
    return failure;
  }

 private:
  std::string resolve(int module_fd, const std::string &module_path, ModuleDynamic dynamic) {
    int index = -1;
    if (std::string failure = add(module_fd, module_path, std::move(dynamic), -1, &index); !failure.empty())
      return failure;
    // Breadth first, as the loader maps them: each object's needs in order, then the next's.
    for (size_t next = 0; next < objects_.size(); ++next)
      for (size_t n = 0; n < objects_[next].dynamic.needed.size(); ++n) {
        const std::string name = objects_[next].dynamic.needed[n];
        if (std::string failure = find(static_cast<int>(next), name); !failure.empty()) return failure;
      }
    return plan();
  }

  // The folders of the library path, each checked, in the loader's order, each once. The loader
  // splits it at ':' and ';', expands each entry for the program's folder, and drops the slashes
  // that end it; an empty entry is the working folder.
  std::string library_path_failure() {
    if (!library_path_) return std::string();
    const std::string &value = library_path_->value, &source = library_path_->source;
    for (size_t from = 0; from <= value.size();) {
      const size_t end = std::min(value.find_first_of(":;", from), value.size());
      const std::string entry = value.substr(from, end - from);
      from = end + 1;
      const std::string of = "the entry '" + entry + "' of " + source;
      std::string folder;
      if (!module_path_expanded(entry, library_path_->origin ? &*library_path_->origin : nullptr, &folder))
        return of + " cannot be checked: the folder of its program is not known";
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      if (folder.empty() || folder[0] != '/')
        return of + " cannot be checked: it names a folder by the working folder of the program";
      if (const std::string failure = guard(folder); !failure.empty()) return of + " is not safe: " + failure;
      if (!contains(library_folders_, folder)) library_folders_.push_back(folder);
    }
    return std::string();
  }

  // An object found at path, open on fd (the plan owns it, but for the module's): its run paths
  // checked, and added unless it is one already found. *index is the object's.
  std::string add(int fd, const std::string &path, ModuleDynamic dynamic, int loader, int *index) {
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
    object.dynamic = std::move(dynamic);
    for (const std::vector<std::string> *entries : {&object.dynamic.rpath, &object.dynamic.runpath})
      for (const std::string &entry : *entries)
        if (const std::optional<std::string> folder = expanded(entry, object.origin); !folder)
          return "the run path entry '" + entry + "' of " + path + " cannot be checked";
        else if (const std::string failure = guard(*folder); !failure.empty())
          return "the run path entry '" + entry + "' of " + path + " is not safe: " + failure;
    fds_.push_back(fd);
    objects_.push_back(std::move(object));
    *index = static_cast<int>(objects_.size() - 1);
    return std::string();
  }

  std::string too_many() const {
    return objects_[0].path + " needs more than " + std::to_string(kModuleMaxLoads) + " libraries, too many to check";
  }

  // The needed name as written, and as the loader expanded it where that differs.
  std::string needs_text(int requester, const std::string &written, const std::string &name) const {
    return "the library '" + written + "'" + (name == written ? "" : " ('" + name + "')") + " that " +
           objects_[static_cast<size_t>(requester)].path + " needs";
  }

  // The object for a name that requester needs (written, expanded by the loader first): one found
  // before that answers to the name, or the first file the loader's search finds.
  std::string find(int requester, const std::string &written) {
    const std::optional<std::string> expanded_name = expanded(written, objects_[static_cast<size_t>(requester)].origin);
    if (!expanded_name) return needs_text(requester, written, written) + " cannot be checked";
    const std::string &name = *expanded_name;
    // Every program that loads a module has the loader and the C library already: the loader
    // takes those by their names and looks for nothing.
    if (name == LIBC_SO || name == LD_SO) return std::string();
    const ModuleNeed need{static_cast<size_t>(requester), written};
    for (Object &object : objects_)
      if (contains(object.names, name) || object.dynamic.soname == name || object.path == name) {
        answer(&object, name, need);
        return std::string();
      }
    Found found;
    std::string failure =
        name.find('/') != std::string::npos ? find_path(requester, name, &found) : search(requester, name, &found);
    if (!failure.empty()) return needs_text(requester, written, name) + failure;
    if (found.empty()) return needs_text(requester, written, name) + " is not found where the loader looks for it";
    const std::string path = found.path();
    ModuleDynamic dynamic = std::move(found.dynamic());
    const int fd = found.take();
    plan_->own(fd);
    int index = -1;
    if (failure = add(fd, path, std::move(dynamic), requester, &index); !failure.empty()) return failure;
    answer(&objects_[static_cast<size_t>(index)], name, need);
    return std::string();
  }

  static void answer(Object *object, const std::string &name, const ModuleNeed &need) {
    if (!contains(object->names, name)) object->names.push_back(name);
    object->needs.push_back(need);
  }

  // A needed name with a '/' (expanded): a path, which the loader expands once more as it opens
  // it. A path relative to the queue manager's working folder cannot be checked.
  std::string find_path(int requester, const std::string &name, Found *found) {
    const std::optional<std::string> path = expanded(name, objects_[static_cast<size_t>(requester)].origin);
    if (!path || path->empty() || (*path)[0] != '/') return " cannot be checked";
    return look(*path, found);
  }

  std::string search(int requester, const std::string &name, Found *found) {
    const Object &object = objects_[static_cast<size_t>(requester)];
    std::vector<std::string> folders;
    auto take = [&folders](const Object &from, const std::vector<std::string> &entries) {
      for (const std::string &entry : entries)
        if (const std::optional<std::string> folder = expanded(entry, from.origin);
            folder && !contains(folders, *folder))
          folders.push_back(*folder);
    };
    if (!object.dynamic.has_runpath)
      for (int l = requester; l >= 0; l = objects_[static_cast<size_t>(l)].loader)
        take(objects_[static_cast<size_t>(l)], objects_[static_cast<size_t>(l)].dynamic.rpath);
    // The library path comes between: a folder of it the run path names again is searched here.
    const size_t library_first = folders.size();
    for (const std::string &folder : library_folders_)
      if (!contains(folders, folder)) folders.push_back(folder);
    const size_t library_end = folders.size();
    take(object, object.dynamic.runpath);
    for (size_t f = 0; f < folders.size(); ++f) {
      std::string failure = look_in(folders[f], name, found);
      if (!failure.empty() && f >= library_first && f < library_end)
        failure += " (in " + folders[f] + ", a folder of " + library_path_->source + ")";
      if (!failure.empty() || !found->empty()) return failure;
    }
    // The cache's one file for the name; where it cannot be opened, the default folders follow.
    const std::string cached = cache_.lookup(name);
    if (!cached.empty() && !(object.dynamic.nodeflib && in_default_folder(cached)))
      if (std::string failure = look(cached, found); !failure.empty() || !found->empty()) return failure;
    if (object.dynamic.nodeflib) return std::string();
    for (const std::string &folder : loader_default_folders()) {
      if (std::string failure = guard(folder); !failure.empty())
        return " would be looked for in a folder that is not safe: " + failure;
      if (std::string failure = look_in(folder, name, found); !failure.empty() || !found->empty()) return failure;
    }
    return std::string();
  }

  // One place: nothing there (found stays empty), a library of this system checked and opened,
  // or why what is there is not safe or cannot be loaded. A shared object of another class or
  // processor the loader passes over; so does the check. Anything else there it fails on: the
  // check refuses it, naming it.
  std::string look(const std::string &path, Found *found) {
    if (++looks_ > kMaxLooks) return too_many_looks();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? std::string() : failed(path);
    if (std::string failure = guard(path); !failure.empty()) return " is not safe: " + failure;
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : failed(path);  // a link to nothing
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return failed(path);
    std::string failure;
    const int fd = tsxr_path_guard_open(real, also_owner_, &failure);
    if (fd < 0) return " is not safe: " + failure;
    ModuleDynamic dynamic;
    std::string error;
    const bool read = module_read_dynamic(fd, &dynamic, &error);
    if (read && dynamic.kind == ModuleDynamic::Kind::own) {
      found->set(fd, path, std::move(dynamic));
      return std::string();
    }
    close(fd);
    if (!read) return ": " + path + ": " + error;
    return dynamic.kind == ModuleDynamic::Kind::none ? ": " + path + " is no ELF file" : std::string();
  }

  static std::string failed(const std::string &path) { return ": " + path + ": " + strerror(errno); }

  std::string too_many_looks() const {
    return " would be looked for in more than " + std::to_string(kMaxLooks) + " places, too many to check";
  }

  // A folder of the search, place by place in the loader's order (its glibc-hwcaps and legacy
  // subfolders, then the folder itself): each subfolder there is checked on the way, and the
  // first place that holds a library of this class is the one taken.
  std::string look_in(const std::string &folder, const std::string &name, Found *found) {
    for (const std::string &place : loader_processor().places) {
      if (std::string failure = subfolders_failure(folder, place); !failure.empty())
        return " would be looked for in a folder that is not safe: " + failure;
      if (std::string failure = look((place.empty() ? folder : folder + "/" + place) + "/" + name, found);
          !failure.empty() || !found->empty())
        return failure;
    }
    return std::string();
  }

  // Each folder of place below folder ("tls", "tls/x86_64", ...) that exists, with the path
  // guard; what does not exist no one but those the guard allows may make.
  std::string subfolders_failure(const std::string &folder, const std::string &place) {
    for (size_t slash = 0; slash != std::string::npos && !place.empty();) {
      slash = place.find('/', slash + 1);
      const std::string sub = folder + "/" + place.substr(0, slash);
      struct stat st {};
      if (lstat(sub.c_str(), &st) != 0) return std::string();
      if (std::string failure = guard(sub); !failure.empty()) return failure;
    }
    return std::string();
  }

  // The path guard's answer for path, asked once per check.
  std::string guard(const std::string &path) {
    const auto [at, added] = guarded_.try_emplace(path);
    if (added) at->second = tsxr_path_guard_failure(path, also_owner_);
    return at->second;
  }

  // The libraries in the order they were found, with their folders and the needs they answer.
  std::string plan() {
    size_t text = 0;
    std::vector<std::string> folders;
    for (size_t i = 0; i < objects_.size(); ++i) {
      for (const ModuleNeed &need : objects_[i].needs) text += need.name.size() + 1;
      size_t folder = std::find(folders.begin(), folders.end(), objects_[i].origin) - folders.begin();
      if (folder == folders.size()) folders.push_back(objects_[i].origin);
      if (i == 0)
        plan_->module_needs = objects_[i].needs;
      else
        plan_->loads.push_back(ModuleLoad{fds_[i], objects_[i].path, folder, objects_[i].needs});
    }
    if (text > kMaxNamesText)
      return objects_[0].path + " needs its libraries by names that take more than " + std::to_string(kMaxNamesText) +
             " bytes, too many to check";
    return std::string();
  }

  const uid_t also_owner_;
  const LoaderCache &cache_;
  const LoaderLibraryPath *library_path_;
  std::vector<std::string> library_folders_;  // of library_path_, expanded, in order
  ModuleLoadPlan *plan_;
  std::vector<Object> objects_;
  std::vector<int> fds_;  // of each object; the module's is the caller's
  std::map<std::string, std::string> guarded_;
  size_t looks_ = 0;
};

}  // namespace

ModuleLoadPlan::~ModuleLoadPlan() {
  for (int fd : fds_) close(fd);
}

std::string module_dependencies_failure(int module_fd, const std::string &module_path, uid_t also_owner,
                                        const LoaderCache &cache, const LoaderLibraryPath *library_path,
                                        ModuleLoadPlan *plan) {
  plan->loads.clear();
  plan->module_needs.clear();
  std::string failure = Resolver(also_owner, cache, library_path, plan).run(module_fd, module_path);
  if (!failure.empty()) {
    plan->loads.clear();
    plan->module_needs.clear();
  }
  return failure;
}

bool module_load_answers(const ModuleLoadPlan &plan, const std::string &module_there, int first_fd,
                         std::vector<std::pair<std::string, std::string>> *answers, std::string *error) {
  answers->clear();
  error->clear();
  // The folder of each of the plan's folders there, by its index.
  const std::string base = folder_of(module_there);
  auto folder_there = [&base](size_t folder) {
    std::string there = base;
    for (size_t i = 0; i < folder; ++i) there += "/.";
    return there;
  };
  // The module's own path answers for it there.
  std::map<std::string, std::string> answered = {{module_there, module_there}};
  auto add = [&](const std::vector<ModuleNeed> &needs, const std::string &path) {
    for (const ModuleNeed &need : needs) {
      const size_t by_folder = need.by == 0 ? 0 : plan.loads[need.by - 1].folder;
      const std::optional<std::string> name = expanded(need.name, folder_there(by_folder));
      if (!name) {
        *error = "the library '" + need.name + "' cannot be checked";
        return false;
      }
      const auto [at, added] = answered.emplace(*name, path);
      if (added) answers->emplace_back(*name, path);
      if (at->second != path) {
        *error = "two libraries it needs would be asked for by one name, '" + *name + "', in the load test";
        return false;
      }
    }
    return true;
  };
  if (!add(plan.module_needs, module_there)) return false;
  for (size_t i = 0; i < plan.loads.size(); ++i)
    if (!add(plan.loads[i].needs, folder_there(plan.loads[i].folder) + "/" + std::to_string(first_fd + i)))
      return false;
  return true;
}

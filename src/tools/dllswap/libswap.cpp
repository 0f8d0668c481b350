// The library swapper.
#include "tools/dllswap/libswap.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/getregval.h"
#include "common/tsxr_interposer_mark.h"
#include "tools/tsxrcfg/common/cfg_fault.h"
#include "tools/tsxrcfg/common/cfg_files.h"
#include "tools/tsxrcfg/common/cfg_lock.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/common/cfg_qmgr.h"
#include "tools/tsxrcfg/common/cfg_tool.h"
#include "ts_svc.h"

namespace {

// Prints a catalog text with up to three texts for its %s, ending its line.
void print(tsxr_u32 id, const char *a = nullptr, const char *b = nullptr, const char *c = nullptr) {
  if (c)
    ts_printf(id, "%s%s%s", a, b, c);
  else if (b)
    ts_printf(id, "%s%s", a, b);
  else if (a)
    ts_printf(id, "%s", a);
  else
    ts_printf(id, "");
  fputs("\n", stdout);
  fflush(stdout);
}

std::string folder_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The library exists and may be replaced: a file writable to us in a folder writable to us
// (the swap replaces it through its folder).
bool replaceable(const std::string &path) {
  return access(path.c_str(), W_OK) == 0 && access(folder_of(path).c_str(), W_OK | X_OK) == 0;
}

enum class Kind { middleware, interceptor, unreadable, refused };

// A library file opened once, and what it is: what is judged is what is copied, whatever
// stands at its name meanwhile. A link, a FIFO, a device or a file with another name is never
// opened (refused, with why in error). It is opened at open_path (the library's folder's
// descriptor for a file there); messages name it by path.
class Library {
 public:
  explicit Library(const std::string &path) : Library(path, path) {}
  Library(const std::string &open_path, const std::string &path) : path_(path), fd_(cfg_open_source(open_path)) {
    if (fd_ < 0) {
      error_ = errno;
      kind_ = error_ == ENOENT ? Kind::unreadable : Kind::refused;
      return;
    }
    const int interceptor = tsxr_library_interposer_fd(fd_, nullptr, 0);
    kind_ = interceptor == 1 ? Kind::interceptor : interceptor == 0 ? Kind::middleware : Kind::unreadable;
  }
  ~Library() {
    if (fd_ >= 0) close(fd_);
  }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  Kind kind() const { return kind_; }
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }
  // KLXDT2228E with why the file is not used; true when it was refused so.
  bool print_refusal() const {
    if (kind_ != Kind::refused) return false;
    print(LIBSWAP_MSG_NOT_USED, path_.c_str(), cfg_source_refusal(error_).c_str());
    return true;
  }

 private:
  std::string path_;
  int fd_;
  int error_ = 0;
  Kind kind_ = Kind::unreadable;
};

// The saved copy is the middleware's library, which the interceptor needs and the swap back
// puts in place; else false after printing why.
bool saved_is_original(const Library &saved) {
  switch (saved.kind()) {
    case Kind::middleware:
      return true;
    case Kind::interceptor:
      print(LIBSWAP_MSG_SAVED_IS_INTERCEPTOR, saved.path().c_str());
      return false;
    case Kind::refused:
      saved.print_refusal();
      return false;
    case Kind::unreadable:
      break;
  }
  print(LIBSWAP_MSG_NO_SAVED_COPY, saved.path().c_str());
  return false;
}

// Copies the library from over the target's library in its folder; false after printing
// failed_id.
bool put_in_place(const LibswapTarget &t, const CfgLibraryFolder &folder, const Library &from, tsxr_u32 failed_id) {
  if (cfg_copy_from(from.fd(), folder.at(t.library_path), CfgCopyMode::replace, CFG_LIBRARY_MODE)) return true;
  const char *library = t.library_path.c_str();
  print(failed_id, from.path().c_str(), library, library);
  return false;
}

// Records value ("yes" or "no"). When the record fails and undo is given, that library goes
// back in the target library's place, so that the registry tells the truth. 1 ok, 0 after
// printing.
int record(const LibswapTarget &t, const CfgLibraryFolder &folder, const char *value, const Library *undo = nullptr,
           tsxr_u32 undo_failed_id = 0) {
  cfg_fault_point("recording the swap");
  if (tsxr_reg_set_string(TSXR_PRODUCT_KEY, t.state_value, value) == 1) {
    cfg_fault_point("swap recorded");
    return 1;
  }
  print(LIBSWAP_MSG_STATE_NOT_SET, t.state_value);
  if (undo) put_in_place(t, folder, *undo, undo_failed_id);
  return 0;
}

}  // namespace

LibswapTarget libswap_target(const char *word) {
  LibswapTarget t;
  if (word && strcmp(word, "cclient") == 0) {
    t.state_value = CFG_SWAP_CLIENT_VALUE;
    t.library = "libxric32.so.1";
    t.interceptor = "libsecxric32.so.1";
  } else {
    t.state_value = CFG_SWAP_SERVER_VALUE;
    t.library = "libxrm.so.1";
    t.interceptor = "libsecxrm.so.1";
  }
  return t;
}

int libswap_build_paths(LibswapTarget *target) {
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  char *xr = install && *install ? tsxr_reg_get_string(CFG_XR_KEY, "FilePath") : nullptr;
  bool ok = install && *install && xr && *xr;
  if (ok) {
    target->library_path = std::string(xr) + "/lib/" + target->library;
    target->saved_path = cfg_swap_saved_path(target->library_path);
    target->interceptor_path = std::string(install) + "/lib/" + target->interceptor;
    target->install_path = install;
    target->xr_path = xr;
  } else if (!install || !*install) {
    print(LIBSWAP_MSG_NOT_INSTALLED);
  } else {
    print(LIBSWAP_MSG_NO_XR_PATH, CFG_XR_KEY);
  }
  free(install);
  free(xr);
  if (!ok) print(LIBSWAP_MSG_NO_INSTALLATION);
  return ok ? 1 : 0;
}

int libswap_read_state(const LibswapTarget &target) {
  char *value = tsxr_reg_get_string(TSXR_PRODUCT_KEY, target.state_value);
  int state = !value ? -1 : strcmp(value, "yes") == 0 ? 1 : 0;
  free(value);
  return state;
}

int libswap_install(const LibswapTarget &t, const CfgLibraryFolder &folder) {
  int state = libswap_read_state(t);
  if (state < 0) {
    print(LIBSWAP_MSG_NOT_INSTALLED);
    return 0;
  }
  const Library interceptor(t.interceptor_path);
  switch (interceptor.kind()) {
    case Kind::interceptor:
      break;
    case Kind::middleware:
      print(LIBSWAP_MSG_NOT_AN_INTERCEPTOR, t.interceptor_path.c_str());
      return 0;
    case Kind::refused:
      interceptor.print_refusal();
      return 0;
    case Kind::unreadable:
      print(LIBSWAP_MSG_NO_INTERCEPTOR);
      return 0;
  }
  const Library library(folder.at(t.library_path), t.library_path);
  switch (library.kind()) {
    case Kind::interceptor:
      // Never twice: the interceptor in place is never saved as the middleware's library.
      if (state == 1) {
        print(LIBSWAP_MSG_ALREADY_SWAPPED);
        return 0;
      }
      // A run cut short after the swap: what it saved must be the middleware's library.
      return saved_is_original(Library(folder.at(t.saved_path), t.saved_path)) ? record(t, folder, "yes") : 0;
    case Kind::middleware:
      break;
    case Kind::refused:
      library.print_refusal();
      return 0;
    case Kind::unreadable:
      print(LIBSWAP_MSG_NOT_WRITABLE, t.library_path.c_str());
      return 0;
  }
  if (!replaceable(folder.at(t.library_path))) {
    print(LIBSWAP_MSG_NOT_WRITABLE, t.library_path.c_str());
    return 0;
  }
  if (!cfg_copy_from(library.fd(), folder.at(t.saved_path), CfgCopyMode::replace, CFG_LIBRARY_MODE)) {
    print(LIBSWAP_MSG_SAVE_FAILED, t.library_path.c_str(), t.saved_path.c_str());
    return 0;
  }
  if (!put_in_place(t, folder, interceptor, LIBSWAP_MSG_SWAP_IN_FAILED)) return 0;
  return record(t, folder, "yes", &library, LIBSWAP_MSG_SWAP_BACK_FAILED);
}

int libswap_restore(const LibswapTarget &t, const CfgLibraryFolder &folder) {
  int state = libswap_read_state(t);
  if (state < 0) {
    print(LIBSWAP_MSG_NOT_INSTALLED);
    return 0;
  }
  const Library library(folder.at(t.library_path), t.library_path);
  switch (library.kind()) {
    case Kind::interceptor:
      break;
    case Kind::middleware:
      if (state != 1) {
        print(LIBSWAP_MSG_NOT_ENABLED);
        return 0;
      }
      // A run cut short after the middleware's library went back.
      return record(t, folder, "no");
    case Kind::refused:
      library.print_refusal();
      return 0;
    case Kind::unreadable:
      print(LIBSWAP_MSG_NOT_WRITABLE, t.library_path.c_str());
      return 0;
  }
  if (!replaceable(folder.at(t.library_path))) {
    print(LIBSWAP_MSG_NOT_WRITABLE, t.library_path.c_str());
    return 0;
  }
  // The saved copy is judged and copied through one descriptor: whoever may write its folder
  // cannot put another file (a link to one of root's, a FIFO) at its name in between.
  const Library saved(folder.at(t.saved_path), t.saved_path);
  if (!saved_is_original(saved)) return 0;
  if (!put_in_place(t, folder, saved, LIBSWAP_MSG_SWAP_BACK_FAILED)) return 0;
  return record(t, folder, "no", &library, LIBSWAP_MSG_SWAP_IN_FAILED);
}

namespace {

// Takes the swaps' lock, waiting for a run that holds it, and removes what a run killed
// part-way left beside the libraries. The library's folder, opened beneath the middleware's
// folder, must lie in it as this system sees it (else KLXDT2124E), and be there (else
// KLXDT2205E). False after printing why.
bool take_turn(const LibswapTarget &t, const CfgLibraryFolder &folder, CfgFileLock *lock) {
  if (cfg_module_path_refused(folder.status())) {
    print(folder.status(), t.library_path.c_str());
    return false;
  }
  if (!folder.opened()) {
    print(LIBSWAP_MSG_NOT_WRITABLE, t.library_path.c_str());
    return false;
  }
  if (cfg_swap_take_turn(t.install_path, folder, t.library_path, lock)) return true;
  print(LIBSWAP_MSG_LOCK_FAILED, (t.install_path + "/" CFG_SWAP_LOCK_FILE).c_str());
  return false;
}

}  // namespace

LibswapAction libswap_action(int argc, const char *const *argv) {
  if (argc < 3 || strcmp(argv[1], "?") == 0) return LibswapAction::usage;
  if (strcmp(argv[1], "-config") == 0) return LibswapAction::config;
  if (strcmp(argv[1], "-unconfig") == 0) return LibswapAction::unconfig;
  return LibswapAction::other;
}

int libswap_main(int argc, char **argv) {
  if (cfg_init_serviceability(CFG_TEXT_NO_INSTALL_PATH_DLLSWAP, stderr) != 0) {
    printf("Can't initialize serviceability.\n");
    return 1;
  }
  const LibswapAction action = libswap_action(argc, argv);
  if (action == LibswapAction::usage) {
    print(LIBSWAP_MSG_USAGE);
    return 1;
  }
  LibswapTarget target = libswap_target(argv[2]);
  if (!libswap_build_paths(&target)) return 1;
  const bool config = action == LibswapAction::config, unconfig = action == LibswapAction::unconfig;
  // Every later look at and change of the library's folder goes through this descriptor: a
  // link put at its path meanwhile leads nowhere.
  const CfgLibraryFolder folder(target.library_path, target.xr_path);
  CfgFileLock lock;
  if ((config || unconfig) && !take_turn(target, folder, &lock)) {
    print(config ? LIBSWAP_MSG_ENABLE_FAILED : LIBSWAP_MSG_DISABLE_FAILED);
    return 1;
  }
  if (config) {
    if (!libswap_install(target, folder)) {
      print(LIBSWAP_MSG_ENABLE_FAILED);
      return 1;
    }
    print(LIBSWAP_MSG_ENABLED);
  } else if (unconfig) {
    if (!libswap_restore(target, folder)) {
      print(LIBSWAP_MSG_DISABLE_FAILED);
      return 1;
    }
    print(LIBSWAP_MSG_DISABLED);
  }
  return 0;
}

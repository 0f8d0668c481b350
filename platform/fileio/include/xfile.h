/*
 * xfile: files in folders that others may write (shared log folders, the installation's log
 * and ipc folders), opened the way the system's files are opened where a path cannot be
 * swapped under the opener: a name another user planted never redirects, blocks or leaks what
 * the opener writes.
 *
 * xfile_open opens path with flags (O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND, O_CREAT,
 * O_EXCL and O_TRUNC as needed) and mode for a created file. It
 *   - never follows a symbolic link in the last component (fails with ELOOP);
 *   - never blocks: it opens with O_NONBLOCK and refuses anything but a regular file, so a FIFO
 *     or a device planted under the name fails at once (EINVAL, or ENXIO for a FIFO without a
 *     reader); the descriptor it returns is blocking again;
 *   - refuses a file owned by a user other than the effective one, or one with more than one
 *     name (EPERM), so another user's file or a hard link to a file elsewhere is never written;
 *   - truncates (O_TRUNC) only after these checks;
 *   - returns a close-on-exec descriptor, or -1 with errno.
 *
 * xfile_open_reclaiming opens like xfile_open, for a program of root's that must not leave what
 * it writes to anyone else's file nor lose it (its log in a folder all may write). When the
 * caller is root and may create the file (O_CREAT), it looks at what stands at the name without
 * opening it: a regular file of root's with one name is opened through what was looked at; a
 * missing name is created exclusively; anything else (another user's file, whatever he holds on
 * it, a link, a FIFO, a folder, a file with more names) is never opened: a new file of root's
 * with mode (exactly, whatever the umask) is made beside it under a name no one can foresee and
 * put at the name in one step that replaces whatever stands there, however often it is planted
 * again. What stood there is then removed, a folder with all it holds, never following a link,
 * within a fixed number of entries: what someone keeps adding is left under that unforeseeable
 * name, in the place of no file anyone opens. The descriptor is that of the file found at the
 * name afterwards (a file another program of root's made there meanwhile is opened, not
 * replaced); after a bounded number of tries with the name changing under it, -1 with EAGAIN.
 * Without O_CREAT, with O_EXCL, or for anyone but root, it is xfile_open.
 *
 * xfile_open_regular opens an existing file that an administrator keeps (a configuration file
 * that root's programs read) with flags O_RDONLY or O_RDWR. It follows links as open does, but
 * never blocks and takes regular files only: a FIFO, a device or a folder under the name fails
 * at once with EINVAL; the descriptor it returns is blocking and close-on-exec, or -1 with errno.
 *
 * xfile_open_read opens for reading, with the same refusals but the owner's, a file that another
 * user (the daemon's, root) writes; the caller decides whose file it trusts.
 *
 * xfile_replace writes data into a new file beside path (same folder, an unforeseeable name
 * ".<name>.XXXXXX.new", created O_EXCL with mode) and renames it over path once it is on disk;
 * whatever stood at path
 * (a link, a FIFO, another user's file) is replaced, never opened. 0, or -1 with errno; on
 * failure path is unchanged and the new file is gone. XfileReplacement does the same for
 * content written piece by piece.
 */
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int xfile_open(const char *path, int flags, mode_t mode);
int xfile_open_regular(const char *path, int flags);
int xfile_open_read(const char *path);
int xfile_open_reclaiming(const char *path, int flags, mode_t mode);
int xfile_replace(const char *path, const void *data, size_t size, mode_t mode);

#ifdef __cplusplus
}

#include <string>

// A new file beside path that takes path's place at commit(); removed when not committed.
class XfileReplacement {
 public:
  XfileReplacement(std::string path, mode_t mode);
  ~XfileReplacement();
  XfileReplacement(const XfileReplacement &) = delete;
  XfileReplacement &operator=(const XfileReplacement &) = delete;

  // The new file's descriptor, -1 when it could not be created (errno then says why).
  int fd() const { return fd_; }
  // Writes all of data; false on a failure (errno), after which commit() fails too.
  bool write(const void *data, size_t size);
  // Flushes the new file to disk, closes it and renames it over path. False with errno on a
  // failure, the new file then removed and path unchanged.
  bool commit();

 private:
  void abandon();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool failed_ = false;
};
#endif

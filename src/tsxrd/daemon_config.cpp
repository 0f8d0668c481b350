/*
 * Loads the daemon's settings at start-up, hands out paths under the install directory and writes
 * the configuration dump. orsk_config_init reads the install path from the registry, then reads,
 * verifies and assigns the settings and builds the cache from them. It also fills the install path
 * and host name that the file keeps as shared state. The dump and settings paths come from that
 * kept install path, so they are empty before a successful read and again after
 * orsk_config_cleanup.
 */
#include "tsxrd/daemon_config.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/getregval.h"
#include "config/orsk_config.h"
#include "config/orsk_settings.h"
#include "config/tsxr_compat.h"
#include "trace/tsxr_svc.h"
#include "xfile.h"
#include "xreg.h"

namespace {

std::string g_install_path;
char g_host_name[256] = "UNKNOWN";

#define LOG_CONFIG_ERROR(id) TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, (id), "")

}  // namespace

int tsxrd_open_for_reading(const std::string &path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; O_NOFOLLOW
  // refuses a link only in the last part of the path.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // Checks the descriptor rather than the path, so the answer holds for the very file that was
  // opened.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // Set after close, which may change errno itself.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::string tsxrd_install_file(const std::string &install, const char *folder, const char *name) {
  return install + "/" + folder + "/" + name;
}

// An empty result means failure, already logged here, so callers just return.
std::string tsxrd_read_install_path() {
  int status = 0;
  char *install = tsxr_reg_read_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE, &status);
  if (!install) {
    if (status == XREG_ERR_NOT_FOUND)
      LOG_CONFIG_ERROR(TSXR_XRD(204));
    else
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(236), "%s%s%s", TSXR_PRODUCT_KEY,
               TSXR_INSTALL_PATH_VALUE, tsxr_reg_strerror(status));
    return std::string();
  }
  std::string path = install;
  free(install);
  return path;
}

std::string tsxrd_dump_path() {
  return g_install_path.empty() ? std::string() : tsxrd_install_file(g_install_path, "log", "tsxr.dump");
}

std::string tsxrd_settings_path() {
  return g_install_path.empty() ? std::string() : tsxrd_install_file(g_install_path, "etc", "tsxrazn.conf");
}

tsxr_u32 orsk_config_init(void) {
  if (tsxr_find_ts_runtime() != 0) {
    LOG_CONFIG_ERROR(TSXR_XRD(205));
    return 1;
  }
  std::string install = tsxrd_read_install_path();
  if (install.empty()) return 1;

  orsk_settings_defaults(&sniff_values);
  orsk_settings_record_defaults(&orsk_config_settings);
  const char *files[ORSK_FILE_COUNT] = {tsxr_ldap_conf_path, tsxr_ts_conf_path, nullptr};
  std::string tsxrazn = tsxrd_install_file(install, "etc", "tsxrazn.conf");
  files[ORSK_FILE_TSXRAZN_CONF] = tsxrazn.c_str();
  for (int i = 0; i < ORSK_FILE_COUNT; ++i)
    snprintf(sniff_values.files[i], sizeof sniff_values.files[i], "%s", files[i] ? files[i] : "");

  // Each step needs the one before it; the first failure skips the rest.
  if (orsk_config_read_settings(&sniff_values) != 0 || orsk_config_verify_sniff_values(&sniff_values) != 0 ||
      orsk_config_assign_sniff_values(&sniff_values, &orsk_config_settings) != 0) {
    LOG_CONFIG_ERROR(ORSK_CONFIG_NO_SETTINGS);
    return ORSK_CONFIG_NO_SETTINGS;
  }

  // The daemon works only with an LDAP user registry.
  if (orsk_config_settings.registry_type != 0) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Unknown or unsupported user registry");
    LOG_CONFIG_ERROR(TSXR_XRD(223));
    orsk_config_cleanup();
    return 1;
  }

  char host[256] = {0};
  // The last byte stays zero, since a truncated name may come back without a terminator.
  if (gethostname(host, sizeof host - 1) != 0) {
    LOG_CONFIG_ERROR(ORSK_CONFIG_NO_HOST);
    return ORSK_CONFIG_NO_HOST;
  }
  snprintf(g_host_name, sizeof g_host_name, "%s", host);
  // The settings keep a pointer, so the name lives in a static buffer and not in the local one.
  orsk_config_settings.host_name = g_host_name;
  g_install_path = install;
  if (orsk_config_cache_init(&orsk_config_settings, install.c_str()) != 0) return 1;
  return 0;
}

void orsk_config_cleanup(void) {
  orsk_config_cache_cleanup();
  tsxr_free_ts_runtime();
  g_install_path.clear();
}

tsxr_u32 orsk_config_display(const char *path) {
  // Written whole beside the file and renamed over it: whatever another user planted under the
  // name (a link, a FIFO, a file of theirs) is replaced, never opened or written through.
  char *text = nullptr;
  size_t size = 0;
  FILE *out = path ? open_memstream(&text, &size) : nullptr;
  bool written = out != nullptr;
  if (out) {
    orsk_config_write_dump(out);
    // The stream's text and size are final only after fclose, so the close must come before the
    // replace.
    written = fclose(out) == 0 && xfile_replace(path, text, size, 0640) == 0;
  }
  free(text);
  if (!written) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, ORSK_CONFIG_DUMP_FAILED, "%s", path ? path : "");
    return ORSK_CONFIG_DUMP_FAILED;
  }
  return 0;
}

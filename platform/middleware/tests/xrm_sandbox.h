// A throw-away middleware installation for one test: a registry root and an installation
// folder in a fresh temporary folder, with queue manager QM1 created, made the default
// and started. Tests of the middleware's users may use it as well.
#pragma once

#include "api_core.h"
#include "qm_admin.h"
#include "qm_config.h"
#include "xrc.h"
#include "xrm_test_queues.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

class QmSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "xrm-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    sandbox_ = pattern;
    setenv("TSXR_REGISTRY_ROOT", (sandbox_ / "registry").c_str(), 1);
    std::string error;
    ASSERT_TRUE(xrm::install((sandbox_ / "xr").string(), 5, 30, "", &error)) << error;
    ASSERT_EQ(xrm::create_qm(kQm, true, 819, "", &error), xrm::kAdminOk) << error;
    ASSERT_EQ(xrm::start_qm(kQm, &error), xrm::kAdminOk) << error;
    define(kQueue);
  }

  void TearDown() override {
    unsetenv("TSXR_REGISTRY_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(sandbox_, ec);
  }

  void define(const std::string &name, int type = XRQT_LOCAL, const std::string &target = "",
              const std::string &remote_qm = "", const std::string &remote_q = "") {
    xrm_test::define_queue(kQm, name, type, target, remote_qm, remote_q);
  }

  // The messages on a queue, as the administrator sees them.
  size_t depth(const std::string &queue) { return xrm_test::queue_depth(kQm, queue); }

  // Deletes a queue with its messages.
  void delete_queue(const std::string &queue) { xrm_test::delete_queue(kQm, queue); }

  // An API-exit definition as the queue manager reads it: global, or QM1's own.
  void define_api_exit(const std::string &key, bool global, const std::string &module, const std::string &function,
                       const std::string &sequence, const std::string &data) {
    const std::string path =
        global ? "Configuration\\ApiExitCommon\\" + key : "Configuration\\QueueManager\\QM1\\ApiExitLocal\\" + key;
    ASSERT_TRUE(xrm::reg_set_string(path, "Name", key));
    ASSERT_TRUE(xrm::reg_set_string(path, "Function", function));
    ASSERT_TRUE(xrm::reg_set_string(path, "Module", module));
    ASSERT_TRUE(xrm::reg_set_string(path, "Sequence", sequence));
    ASSERT_TRUE(xrm::reg_set_string(path, "Data", data));
  }

  static constexpr const char *kQm = "QM1";
  static constexpr const char *kQueue = "APP.Q";
  std::filesystem::path sandbox_;
};

// Small helpers over the XR calls; each records the codes of its last call.
struct XrCodes {
  XRINT32 cc = -1, rc = -1;
};

inline void xr_name(XRCHAR *field, const std::string &name) {
  std::memset(field, 0, XR_NAME_LENGTH);
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), XR_NAME_LENGTH));
}

inline XRHCONN xr_connect(const std::string &qm, XrCodes *codes) {
  XRCHAR name[XR_NAME_LENGTH];
  xr_name(name, qm);
  XRHCONN hconn = XRHC_UNUSABLE_HCONN;
  XRCONN(name, &hconn, &codes->cc, &codes->rc);
  return hconn;
}

inline XRHOBJ xr_open(XRHCONN hconn, const std::string &queue, XRINT32 options, XrCodes *codes,
                      XROD *od_out = nullptr) {
  XROD od;
  xr_init_od(&od, XROD_VERSION_3);
  xr_name(od.ObjectName, queue);
  XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
  XROPEN(hconn, &od, options, &hobj, &codes->cc, &codes->rc);
  if (od_out) *od_out = od;
  return hobj;
}

inline void xr_put(XRHCONN hconn, XRHOBJ hobj, const std::string &body, XrCodes *codes, XRINT32 options = 0,
                   XRMD *md_out = nullptr) {
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  std::memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
  XrPutMsgOptions pmo;
  xr_init_pmo(&pmo, XRPMO_VERSION_1);
  pmo.Options = options;
  XRPUT(hconn, hobj, &md, &pmo, (XRINT32)body.size(), const_cast<char *>(body.data()), &codes->cc, &codes->rc);
  if (md_out) *md_out = md;
}

// Gets (or browses, by the options) one message into a buffer of the given size.
inline std::string xr_get(XRHCONN hconn, XRHOBJ hobj, XRINT32 options, XrCodes *codes, XRINT32 buffer_size = 1024,
                          XRINT32 *data_length = nullptr, XRMD *md_io = nullptr, XRINT32 match = XRMO_NONE) {
  XRMD md;
  if (md_io)
    md = *md_io;
  else
    xr_init_md(&md, XRMD_VERSION_2);
  XRGMO gmo;
  xr_init_gmo(&gmo, XRGMO_VERSION_2);
  gmo.Options = options;
  gmo.WaitInterval = XRWI_UNLIMITED;
  gmo.MatchOptions = match;
  std::vector<char> buffer((size_t)buffer_size + 1);
  XRINT32 length = -1;
  XRGET(hconn, hobj, &md, &gmo, buffer_size, buffer.data(), &length, &codes->cc, &codes->rc);
  if (data_length) *data_length = length;
  if (md_io) *md_io = md;
  if (codes->cc == XRCC_FAILED) return std::string();
  return std::string(buffer.data(), (size_t)std::min(length, buffer_size));
}

// The exported XR verbs. Built twice: into the server library with API exits
// (XRM_WITH_EXITS=1) and into the client library without them.
#include "api_core.h"
#include "api_exits.h"
#include "convert.h"
#include "qm_config.h"
#include "xrm_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#ifndef XRM_WITH_EXITS
#error "XRM_WITH_EXITS must be 0 or 1"
#endif

namespace {

using namespace xrm;

// Completion and reason always have somewhere to go, so hooks and core can write them.
struct Codes {
  XRINT32 cc_local = 0, rc_local = 0;
  XRINT32 *cc, *rc;
  // Success is preset, so a verb that an exit skips without writing any codes reports XRCC_OK to
  // the caller.
  Codes(XRINT32 *c, XRINT32 *r) : cc(c ? c : &cc_local), rc(r ? r : &rc_local) {
    *cc = XRCC_OK;
    *rc = XRRC_NONE;
  }
};

// The exits that apply to a call: none inside a hook (an exit's own calls), none in the
// client library.
std::shared_ptr<ConnectionExits> active_exits(XRHCONN hconn) {
  // In the build without exits the first test settles it. Callers hold the returned shared pointer
  // in a local for the whole verb, which keeps the exits alive even if the connection is detached
  // meanwhile.
  if (!XRM_WITH_EXITS || inside_exit()) return nullptr;
  return exits_of(hconn);
}

// Suppression wins over skip: with both set, the call fails with XRRC_SUPPRESSED_BY_EXIT. With
// skip alone the codes stay as the hooks left them. Callers run the after chain in either case.
void skipped_or(const ChainRun &run, Codes &codes, const std::function<void()> &verb) {
  if (run.suppressed) {
    *codes.cc = XRCC_FAILED;
    *codes.rc = XRRC_SUPPRESSED_BY_EXIT;
  } else if (!run.skip) {
    verb();
  }
}

// Shared by the four connect entry points; function selects which hooks run. The exits are
// prepared before the connection exists, because their before hooks must see the call ahead of
// core_conn. cno is shown to the hooks and is not passed to core_conn.
void connect(XRINT32 function, XRCHAR *name, XRCNO *cno, XRHCONN *phconn, XRINT32 *pcc, XRINT32 *prc) {
  Codes codes(pcc, prc);
  std::shared_ptr<ConnectionExits> chain;
  if (XRM_WITH_EXITS && !inside_exit()) {
    std::string qm = field_text(name, XR_NAME_LENGTH);
    // The default is resolved here just to find the right exits; core_conn still gets the name as
    // the caller passed it.
    if (qm.empty()) qm = default_qm();
    // For a queue manager that is not defined or not running, chain stays null and core_conn
    // decides what the caller is told.
    if (qm_defined(qm) && qm_running(qm)) {
      XRINT32 reason = prepare_exits(qm, &chain);
      // A failed initialisation ends the connect before core_conn, so there is no connection to
      // undo and no hook runs.
      if (reason) {
        *codes.cc = XRCC_FAILED;
        *codes.rc = reason;
        return;
      }
    }
  }
  // Reached with no chain in the client library, inside a hook or without a running queue manager,
  // and with an empty one when no exits were prepared. Nothing is attached to the handle then.
  if (!chain || chain->exits.empty()) return core_conn(name, phconn, codes.cc, codes.rc);

  // Hooks receive the addresses of these pointers and may aim them elsewhere, so the code below
  // reads the handle through hconn_arg and not through phconn.
  XRCNO *cno_arg = cno;
  XRHCONN *hconn_arg = phconn;
  HookCall call = [&](XRPFN entry, ExitInstance &x) {
    // Entries are stored as the generic XRPFN. The cast must name the hook type of the verb being
    // run, and the arguments must follow that type, as the compiler cannot check that the
    // registered function matches.
    reinterpret_cast<XR_CONNX_EXIT *>(entry)(&x.parms, &x.context, name, &cno_arg, &hconn_arg, codes.cc, codes.rc);
  };
  // run remembers how many exits were offered the call; the same object has to reach run_after so
  // that the after chain covers exactly those.
  ChainRun run = run_before(*chain, function, call);
  bool connected = false;
  // connected stays false when the verb is skipped or suppressed, so no exits are attached then. A
  // connect that ends with a warning counts as connected.
  skipped_or(run, codes, [&] {
    core_conn(name, hconn_arg, codes.cc, codes.rc);
    connected = *codes.cc != XRCC_FAILED;
  });
  // Has to precede run_after: an after hook that calls XRDISC detaches the exits there, and
  // attaching later would tie them to a handle that is already gone.
  if (connected) attach_exits(*hconn_arg, chain);
  run_after(*chain, function, run, call);
  // An after hook may have failed the connect and disconnected it.
  if (connected && connection_qm(*hconn_arg).empty()) detach_exits(*hconn_arg);
}

}  // namespace

extern "C" {

void XRCONN(XRCHAR *pQMgrName, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason) {
  connect(XRXF_CONN, pQMgrName, nullptr, pHconn, pCompCode, pReason);
}

// Hooks see this as XRXF_CONNX with the options, so hooks for XRXF_CONN are not the ones asked
// for, though core_conn does the work of both.
void XRCONNX(XRCHAR *pQMgrName, XRCNO *pConnectOpts, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason) {
  connect(XRXF_CONNX, pQMgrName, pConnectOpts, pHconn, pCompCode, pReason);
}

// Hooks cannot tell this entry from XRCONN, since it passes the same function identifier.
void zrtXRCONN(XRCHAR *pQMgrName, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason) {
  connect(XRXF_CONN, pQMgrName, nullptr, pHconn, pCompCode, pReason);
}

void zrtXRCONNX(XRCHAR *pQMgrName, XRCNO *pConnectOpts, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason) {
  connect(XRXF_CONNX, pQMgrName, pConnectOpts, pHconn, pCompCode, pReason);
}

void XRDISC(XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason) {
  Codes codes(pCompCode, pReason);
  // Saved before core_disc or a hook can overwrite the caller's variable; detach_exits needs the
  // handle as it was.
  const XRHCONN original = pHconn ? *pHconn : XRHC_UNUSABLE_HCONN;
  auto chain = pHconn ? active_exits(original) : nullptr;
  // Also the path of an XRDISC made inside a hook: the connection may well have exits that are
  // being bypassed, so they are detached here too.
  if (!chain) {
    core_disc(pHconn, codes.cc, codes.rc);
    if (*codes.cc != XRCC_FAILED) detach_exits(original);
    return;
  }
  XRHCONN *hconn_arg = pHconn;
  HookCall call = [&](XRPFN entry, ExitInstance &x) {
    reinterpret_cast<XR_DISC_EXIT *>(entry)(&x.parms, &x.context, &hconn_arg, codes.cc, codes.rc);
  };
  ChainRun run = run_before(*chain, XRXF_DISC, call);
  skipped_or(run, codes, [&] { core_disc(hconn_arg, codes.cc, codes.rc); });
  run_after(*chain, XRXF_DISC, run, call);
  // Goes by whether the connection still exists, not by the completion code, which a hook may have
  // changed. A skipped or suppressed disconnect thus keeps its exits. The local chain keeps them
  // alive until the after hooks are done.
  if (connection_qm(original).empty()) detach_exits(original);
}

void XROPEN(XRHCONN Hconn, XROD *pObjDesc, XRINT32 Options, XRHOBJ *pHobj, XRINT32 *pCompCode, XRINT32 *pReason) {
  Codes codes(pCompCode, pReason);
  auto chain = active_exits(Hconn);
  if (!chain) return core_open(Hconn, pObjDesc, Options, pHobj, codes.cc, codes.rc);
  // Pointer arguments get local copies so that a hook can replace the pointer itself. Hconn and
  // Options are already by-value copies, so their own addresses are handed out.
  XROD *od = pObjDesc;
  XRHOBJ *hobj = pHobj;
  HookCall call = [&](XRPFN entry, ExitInstance &x) {
    reinterpret_cast<XR_OPEN_EXIT *>(entry)(&x.parms, &x.context, &Hconn, &od, &Options, &hobj, codes.cc, codes.rc);
  };
  ChainRun run = run_before(*chain, XRXF_OPEN, call);
  // The lambda captures by reference, so core_open gets the values as the last before hook left
  // them, not the ones the caller passed.
  skipped_or(run, codes, [&] { core_open(Hconn, od, Options, hobj, codes.cc, codes.rc); });
  run_after(*chain, XRXF_OPEN, run, call);
}

void XRCLOSE(XRHCONN Hconn, XRHOBJ *pHobj, XRINT32 Options, XRINT32 *pCompCode, XRINT32 *pReason) {
  Codes codes(pCompCode, pReason);
  auto chain = active_exits(Hconn);
  if (!chain) return core_close(Hconn, pHobj, Options, codes.cc, codes.rc);
  // A hook may redirect this to another handle variable; core_close then works on that one and the
  // caller's variable is left alone.
  XRHOBJ *hobj = pHobj;
  HookCall call = [&](XRPFN entry, ExitInstance &x) {
    reinterpret_cast<XR_CLOSE_EXIT *>(entry)(&x.parms, &x.context, &Hconn, &hobj, &Options, codes.cc, codes.rc);
  };
  ChainRun run = run_before(*chain, XRXF_CLOSE, call);
  skipped_or(run, codes, [&] { core_close(Hconn, hobj, Options, codes.cc, codes.rc); });
  run_after(*chain, XRXF_CLOSE, run, call);
}

void XRPUT(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
           void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason) {
  Codes codes(pCompCode, pReason);
  auto chain = active_exits(Hconn);
  if (!chain) return core_put(Hconn, Hobj, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer, codes.cc, codes.rc);
  XRMD *md = pMsgDesc;
  XrPutMsgOptions *pmo = pPutMsgOpts;
  // Length and buffer belong together: a hook that enlarges the message replaces both. If the
  // caller passes 10 bytes and a hook sets length to 14 and buffer to its own area, core_put gets
  // 14 and that area, and the caller's buffer stays untouched.
  XRINT32 length = BufferLength;
  void *buffer = pBuffer;
  HookCall call = [&](XRPFN entry, ExitInstance &x) {
    reinterpret_cast<XR_PUT_EXIT *>(entry)(&x.parms, &x.context, &Hconn, &Hobj, &md, &pmo, &length, &buffer, codes.cc,
                                           codes.rc);
  };
  ChainRun run = run_before(*chain, XRXF_PUT, call);
  skipped_or(run, codes, [&] { core_put(Hconn, Hobj, md, pmo, length, buffer, codes.cc, codes.rc); });
  run_after(*chain, XRXF_PUT, run, call);
}

void XRPUT1(XRHCONN Hconn, XROD *pObjDesc, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
            void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason) {
  Codes codes(pCompCode, pReason);
  auto chain = active_exits(Hconn);
  if (!chain) return core_put1(Hconn, pObjDesc, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer, codes.cc, codes.rc);
  // There is no object handle in this verb, so hooks get the object descriptor instead and may
  // swap it to send the message elsewhere.
  XROD *od = pObjDesc;
  XRMD *md = pMsgDesc;
  XrPutMsgOptions *pmo = pPutMsgOpts;
  XRINT32 length = BufferLength;
  void *buffer = pBuffer;
  HookCall call = [&](XRPFN entry, ExitInstance &x) {
    reinterpret_cast<XR_PUT1_EXIT *>(entry)(&x.parms, &x.context, &Hconn, &od, &md, &pmo, &length, &buffer, codes.cc,
                                            codes.rc);
  };
  ChainRun run = run_before(*chain, XRXF_PUT1, call);
  skipped_or(run, codes, [&] { core_put1(Hconn, od, md, pmo, length, buffer, codes.cc, codes.rc); });
  run_after(*chain, XRXF_PUT1, run, call);
}

void XRGET(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XRGMO *pGetMsgOpts, XRINT32 BufferLength, void *pBuffer,
           XRINT32 *pDataLength, XRINT32 *pCompCode, XRINT32 *pReason) {
  Codes codes(pCompCode, pReason);
  XRMD *md = pMsgDesc;
  XRGMO *gmo = pGetMsgOpts;
  XRINT32 length = BufferLength;
  void *buffer = pBuffer;
  XRINT32 *data_length = pDataLength;
  auto chain = active_exits(Hconn);
  // The empty callback stands where the data conversion hooks would run.
  if (!chain) return core_get(Hconn, Hobj, md, gmo, length, buffer, data_length, codes.cc, codes.rc, [] {});
  HookCall call = [&](XRPFN entry, ExitInstance &x) {
    reinterpret_cast<XR_GET_EXIT *>(entry)(&x.parms, &x.context, &Hconn, &Hobj, &md, &gmo, &length, &buffer,
                                           &data_length, codes.cc, codes.rc);
  };
  ChainRun run = run_before(*chain, XRXF_GET, call);
  // The conversion hooks run from within core_get, at the point where it invokes the callback, and
  // for the exits counted in run. They share the signature of the get hooks, hence the same call.
  // If the verb is skipped, they do not run either.
  skipped_or(run, codes, [&] {
    core_get(Hconn, Hobj, md, gmo, length, buffer, data_length, codes.cc, codes.rc,
             [&] { run_data_conversion(*chain, run, call); });
  });
  run_after(*chain, XRXF_GET, run, call);
}

void XRINQ(XRHCONN Hconn, XRHOBJ Hobj, XRINT32 SelectorCount, XRINT32 *pSelectors, XRINT32 IntAttrCount,
           XRINT32 *pIntAttrs, XRINT32 CharAttrLength, XRCHAR *pCharAttrs, XRINT32 *pCompCode, XRINT32 *pReason) {
  // No hooks surround this verb, nor XRSET, XRBEGIN, XRCMIT and XRBACK; Codes is still needed so
  // that core has non-null targets.
  Codes codes(pCompCode, pReason);
  core_inq(Hconn, Hobj, SelectorCount, pSelectors, IntAttrCount, pIntAttrs, CharAttrLength, pCharAttrs, codes.cc,
           codes.rc);
}

void XRSET(XRHCONN Hconn, XRHOBJ Hobj, XRINT32 SelectorCount, XRINT32 *pSelectors, XRINT32 IntAttrCount,
           XRINT32 *pIntAttrs, XRINT32 CharAttrLength, XRCHAR *pCharAttrs, XRINT32 *pCompCode, XRINT32 *pReason) {
  Codes codes(pCompCode, pReason);
  core_set(Hconn, Hobj, SelectorCount, pSelectors, IntAttrCount, pIntAttrs, CharAttrLength, pCharAttrs, codes.cc,
           codes.rc);
}

// The begin options are accepted for the signature and not read.
void XRBEGIN(XRHCONN Hconn, XRBO *, XRINT32 *pCompCode, XRINT32 *pReason) {
  Codes codes(pCompCode, pReason);
  core_begin(Hconn, codes.cc, codes.rc);
}

void XRCMIT(XRHCONN Hconn, XRINT32 *pCompCode, XRINT32 *pReason) {
  Codes codes(pCompCode, pReason);
  core_cmit(Hconn, codes.cc, codes.rc);
}

void XRBACK(XRHCONN Hconn, XRINT32 *pCompCode, XRINT32 *pReason) {
  Codes codes(pCompCode, pReason);
  core_back(Hconn, codes.cc, codes.rc);
}

#if XRM_WITH_EXITS
// Exists just in the library with exits. The unnamed pointer is not read; hooks are filed by
// reason and function together.
void XRXEP(XRHCONFIG Hconfig, XRINT32 ExitReason, XRINT32 Function, XRPFN EntryPoint, void *, XRINT32 *pCompCode,
           XRINT32 *pReason) {
  register_hook(Hconfig, ExitReason, Function, EntryPoint, pCompCode, pReason);
}

// Channel programs run as the middleware's own account: only the user owning the
// installation folder may say that its connections are a channel agent's. Any other
// program's call changes nothing.
void xrmSetExitEnvironment(XRINT32 Environment) {
  struct stat st {};
  const std::string installation = install_dir();
  // An unknown folder or a failed stat counts as not being the owner. The effective user is
  // compared, so a set-user-ID program is judged by the account it runs as.
  if (installation.empty() || stat(installation.c_str(), &st) != 0 || st.st_uid != geteuid()) return;
  set_exit_environment(Environment);
}
#endif

void XRXCNVC(XRHCONN Hconn, XRINT32, XRINT32 SourceCCSID, XRINT32 SourceLength, XRCHAR *pSourceBuffer,
             XRINT32 TargetCCSID, XRINT32 TargetLength, XRCHAR *pTargetBuffer, XRINT32 *pDataLength, XRINT32 *pCompCode,
             XRINT32 *pReason) {
  Codes codes(pCompCode, pReason);
  auto fail = [&](XRINT32 reason) {
    *codes.cc = XRCC_FAILED;
    *codes.rc = reason;
  };
  // A null buffer is accepted as long as its length is 0; the same holds for the target.
  if (SourceLength < 0 || (SourceLength > 0 && !pSourceBuffer)) return fail(XRRC_SOURCE_LENGTH_ERROR);
  if (TargetLength < 0 || (TargetLength > 0 && !pTargetBuffer)) return fail(XRRC_TARGET_LENGTH_ERROR);
  if (!pDataLength) return fail(XRRC_DATA_LENGTH_ERROR);
  // The queue manager's own character set stands in for 0 and -2.
  auto actual = [&](XRINT32 ccsid) {
    return (ccsid == XRCCSI_Q_MGR || ccsid == XRCCSI_INHERIT) ? connection_ccsid(Hconn) : ccsid;
  };
  std::vector<char> converted;
  XRINT32 reason =
      convert_text(actual(SourceCCSID), actual(TargetCCSID), pSourceBuffer, (size_t)SourceLength, &converted);
  // On a conversion error neither the target buffer nor *pDataLength has been written.
  if (reason) return fail(reason);
  // Copies what fits but reports the full length, so the caller can retry with enough room: 12
  // converted bytes and a TargetLength of 8 give 8 bytes copied, *pDataLength 12 and a warning.
  size_t n = std::min(converted.size(), (size_t)TargetLength);
  if (n) std::memcpy(pTargetBuffer, converted.data(), n);
  *pDataLength = (XRINT32)converted.size();
  if (converted.size() > (size_t)TargetLength) {
    *codes.cc = XRCC_WARNING;
    *codes.rc = XRRC_CONVERTED_STRING_TOO_BIG;
  }
}

void XRXDX(XrDataConvExitParms *pDataConvExitParms, XRMD *pMsgDesc, XRINT32 InBufferLength, void *pInBuffer,
           XRINT32 OutBufferLength, void *pOutBuffer) {
  XrDataConvExitParms *dxp = pDataConvExitParms;
  if (!dxp) return;
  // Failure is preset, so the early return below and any result other than XRCC_OK leave it
  // standing.
  dxp->ExitResponse = XRXDR_CONVERSION_FAILED;
  if (!pMsgDesc || InBufferLength < 0 || OutBufferLength < 0 || (InBufferLength && !pInBuffer) ||
      (OutBufferLength && !pOutBuffer)) {
    dxp->CompCode = XRCC_FAILED;
    dxp->Reason = XRRC_BUFFER_LENGTH_ERROR;
    return;
  }
  XRINT32 target = dxp->CodedCharSetId;
  if (target == XRCCSI_Q_MGR || target == XRCCSI_INHERIT) target = connection_ccsid(dxp->Hconn);
  // A positive DataLength narrows the input but cannot extend it: with InBufferLength 100,
  // DataLength 40 gives 40, 150 gives 100, and 0 or less means the whole 100.
  XRINT32 length = std::min(InBufferLength, dxp->DataLength > 0 ? dxp->DataLength : InBufferLength);
  Conversion done = convert_message(pMsgDesc, target, static_cast<const char *>(pInBuffer), length,
                                    static_cast<char *>(pOutBuffer), OutBufferLength);
  // The codes and the length are passed on even when the conversion did not fully succeed; a
  // warning thus shows in CompCode while ExitResponse still says failed.
  dxp->CompCode = done.cc;
  dxp->Reason = done.reason;
  dxp->DataLength = done.data_length;
  // Only characters are converted: the descriptor keeps the encoding its integers are in.
  if (done.cc == XRCC_OK) dxp->ExitResponse = XRXDR_OK;
}

}  // extern "C"

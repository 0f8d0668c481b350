/*
 * Checks the handling of name/value requests on two levels. JClientTest calls
 * dispatch_jclient_request() directly, with the services behind it replaced by fakes that answer
 * from the global g_script and record there what they were asked. JClientFrameTest adds a socket
 * pair and a thread in tsxrd_serve_connection(), so that the same requests travel encoded under a
 * 12-byte header. A test sets g_script first, sends a request and then compares reply keys or the
 * recorded arguments. The script is reset and the fakes installed before each test, and the
 * default services come back after it.
 */
#include "tsxrd/JClientHandler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "trace/tsxr_msgs.h"
#include "tsxrd/Dispatcher.h"
#include "util/mapping/tsxr_map.h"

namespace {

// What the fake services answer, and what they were asked.
struct Script {
  // The defaults make the services succeed, so a test sets only what departs from that.
  int map_reason = 0;
  tsxr_u32 access_status = 0;
  // In order: access bits (0x2 permits, 0x4 denies), credentials handle, quality of protection,
  // audit level. {0x2, 5, 1, 3} comes back as DECISION=1, AZNCRED=5, QOP=1, AUDITLEVEL=3.
  JClientDecision decision{0x2, 5, 0, 0};
  tsxr_u32 qops_status = 0;
  std::vector<std::string> recipients;
  // The recipient at index 0 is still delivered; those after it fail.
  bool recipients_fail = false;
  std::vector<unsigned char> cert;
  tsxr_u32 cert_status = 0;
  tsxr_u32 audit_status = 0;
  tsxr_i32 resolution = 1;

  std::string asked_actions;
  AuditRecord audited{};
  bool audited_prot = false;
  std::string audited_app, audited_recipients;
  // -1 marks a service that was not called, since 0 is a value a request can lead to.
  tsxr_i32 audited_action = -1, audited_failed = -1;
  tsxr_u64 audited_owner = 0;
};
// Global because the fakes are lambdas without captures and have no other place for state. The
// frame tests read it from the server thread, so it has to be set before the request is sent.
Script g_script;

// The connection the requests come on.
const PeerInfo kPeer{7, false, 0};

// The entries are matched to the members of JClientServices by position, so their order has to
// follow that struct.
const JClientServices kFakes = {
    [](const char *dn, char *user) {
      // user is written on success alone; a failed mapping leaves the buffer as the caller had it,
      // and the cases below expect no TSUSER then.
      if (g_script.map_reason == 0) snprintf(user, TSXR_MAP_USER_BUFSIZE, "user-of:%s", dn);
      return g_script.map_reason;
    },
    [](const char *, const char *, const char *, const char *actions, JClientDecision *d) {
      // Recorded before the status is looked at, so a failing decision still shows which actions
      // were asked for.
      g_script.asked_actions = actions;
      if (g_script.access_status == 0) *d = g_script.decision;
      return g_script.access_status;
    },
    [](const char *, const char *, tsxr_i32 *sig, tsxr_i32 *enc) {
      *sig = 0x300;
      *enc = 0x800;
      return g_script.qops_status;
    },
    [](const char *, const char *, tsxr_i32 *count) {
      *count = static_cast<tsxr_i32>(g_script.recipients.size());
      return 0u;
    },
    [](const char *, const char *, tsxr_i32 index, char **name) {
      // Failing from the second name on leaves one recipient already read, which the case of the
      // unreadable recipient relies on.
      if (g_script.recipients_fail && index > 0) return 1u;
      *name = strdup(g_script.recipients[static_cast<size_t>(index)].c_str());
      return 0u;
    },
    [](tsxr_i32 *type) {
      *type = g_script.resolution;
      return 0u;
    },
    [](const char *, unsigned char **cert, tsxr_i32 *length) {
      // On failure neither output is set and nothing is allocated. On success the buffer comes
      // from malloc() and passes to the caller, as the strdup() copy of a recipient name does.
      if (g_script.cert_status) return g_script.cert_status;
      *cert = static_cast<unsigned char *>(malloc(g_script.cert.size() + 1));
      memcpy(*cert, g_script.cert.data(), g_script.cert.size());
      *length = static_cast<tsxr_i32>(g_script.cert.size());
      return 0u;
    },
    [](const AuditRecord *r, tsxr_i32 action, tsxr_i32 failed, tsxr_u64 owner) {
      // This copies the pointers of the record, not the texts behind them. The texts a test
      // compares are therefore taken into strings during the call, when the record is still valid.
      g_script.audited = *r;
      g_script.audited_owner = owner;
      g_script.audited_prot = r->prot_info != nullptr;
      g_script.audited_app = r->appl_name ? r->appl_name : "";
      // A null pointer is recorded as "(none)", so that a test can tell it from an empty text.
      g_script.audited_recipients = r->recipients ? r->recipients : "(none)";
      g_script.audited_action = action;
      g_script.audited_failed = failed;
      return g_script.audit_status;
    },
};

class JClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = Script{};
    jclient_set_services(kFakes);
  }
  // The services are shared by the whole process, so the defaults go back in for whatever runs
  // next.
  void TearDown() override { jclient_set_services(jclient_default_services()); }
};

// An authorization request for QM1/Q1 from CN=jms, whom the mapping fake turns into
// "user-of:CN=jms". Operation 1 is an enqueue and 2 a dequeue; the table below uses 3 as an
// invalid one.
NvMessage azn_request(tsxr_u32 operation) {
  NvMessage m;
  m.setUInt("KEY", JCLIENT_KEY_AZNINFO, 0);
  m.addValue("QMGR", "QM1");
  m.addValue("QUEUE", "Q1");
  m.setUInt("OPERATION", operation, 0);
  m.addValue("USERDN", "CN=jms");
  return m;
}

// The keys of a reply that a case looks at: "KEY=v1|v2", sections as "SECTION/KEY".
std::string show(const NvMessage &m, const std::vector<std::string> &keys) {
  std::string out;
  for (const std::string &k : keys) {
    size_t slash = k.find('/');
    std::string section = slash == std::string::npos ? "" : k.substr(0, slash);
    std::string key = slash == std::string::npos ? k : k.substr(slash + 1);
    // A key that is not there leaves this empty and prints as "KEY=;", which is how the cases
    // assert absence. A single empty value prints the same, so the two cannot be told apart here.
    std::vector<std::string> values;
    m.getValues(key.c_str(), &values, section.empty() ? nullptr : section.c_str());
    out += k + "=";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "|" : "") + values[i];
    out += ";";
  }
  return out;
}

// A reply lists the message number under MESSAGES and uses the same number, as text, for the key
// of its details in the MESSAGES section. Hence the numbers are needed as strings.
const std::string kDenied = std::to_string(TSXR_XRD(504));
const std::string kNoRecipients = std::to_string(TSXR_XRD(217));

// One row of the table: script adjusts g_script after its reset, result is the expected return of
// the dispatcher, and expected is what show() prints for keys, in the same order.
struct AznCase {
  const char *name;
  std::function<void()> script;
  tsxr_u32 operation;
  tsxr_u32 result;
  std::vector<std::string> keys;
  std::string expected;
};

TEST_F(JClientTest, AuthorizationRequests) {
  // Expected texts come from the message catalogue, so rewording a message does not break the
  // cases. The inserts follow the text as further values, for example the user, the action, QM1
  // and Q1 for a denial.
  const std::string text504 = tsxr_msg_text(TSXR_XRD(504));
  const std::string text217 = tsxr_msg_text(TSXR_XRD(217));
  const AznCase cases[] = {
      {"permitted dequeue",
       [] {
         g_script.decision = {0x2, 5, 1, 3};
       },
       2,
       0,
       {"QMGR", "QUEUE", "USERDN", "TSUSER", "DECISION", "AZNCRED", "QOP", "AUDITLEVEL", "SIGALG", "ENCALG", "STATUS",
        "MESSAGES", "RECIPIENTS"},
       "QMGR=QM1;QUEUE=Q1;USERDN=CN=jms;TSUSER=user-of:CN=jms;DECISION=1;AZNCRED=5;QOP=1;AUDITLEVEL=3;SIGALG=768;"
       "ENCALG=2048;STATUS=0;MESSAGES=;RECIPIENTS=;"},
      {"invalid operation",
       [] {},
       3,
       1,
       {"TSUSER", "STATUS", "MESSAGES", "DECISION"},
       "TSUSER=user-of:CN=jms;STATUS=1;MESSAGES=" + std::to_string(TSXR_XRD(502)) + ";DECISION=;"},
      {"denied",
       [] {
         // A denial is a successful answer: DECISION is 0, yet the result and STATUS are 0 as
         // well, and the reason is given as a message.
         g_script.decision = {0x4, 0, 1, 0};
       },
       1,
       0,
       {"DECISION", "STATUS", "QOP", "SIGALG", "ENCALG", "MESSAGES", "MESSAGES/" + kDenied},
       "DECISION=0;STATUS=0;QOP=1;SIGALG=768;ENCALG=2048;MESSAGES=" + kDenied + ";MESSAGES/" + kDenied + "=" + text504 +
           "|user-of:CN=jms|Enqueue|QM1|Q1;"},
      {"privacy enqueue lists the recipients in order",
       [] {
         // Quality of protection 2 is privacy, for which an enqueue needs the recipients; their
         // order in the reply is that of their index.
         g_script.decision = {0x2, 9, 2, 0};
         g_script.recipients = {"CN=r1", "CN=r2"};
       },
       1,
       0,
       {"RECIPIENTS", "STATUS"},
       "RECIPIENTS=CN=r1|CN=r2;STATUS=0;"},
      {"privacy dequeue lists none",
       [] {
         // A recipient is scripted although none is expected, so the empty list comes from the
         // operation and not from a lack of names.
         g_script.decision = {0x2, 9, 2, 0};
         g_script.recipients = {"CN=r1"};
       },
       2,
       0,
       {"RECIPIENTS", "STATUS"},
       "RECIPIENTS=;STATUS=0;"},
      {"privacy enqueue without recipients",
       [] {
         // The request fails although access was granted: DECISION=1 stays in the reply beside
         // STATUS=1.
         g_script.decision = {0x2, 9, 2, 0};
       },
       1,
       1,
       {"DECISION", "QOP", "SIGALG", "STATUS", "MESSAGES/" + kNoRecipients},
       "DECISION=1;QOP=2;SIGALG=768;STATUS=1;MESSAGES/" + kNoRecipients + "=" + text217 + "|QM1|Q1;"},
      {"recipient that cannot be read",
       [] {
         // The first name is already in the reply when the second fails, and it stays there beside
         // the error.
         g_script.decision = {0x2, 9, 2, 0};
         g_script.recipients = {"CN=r1", "CN=r2"};
         g_script.recipients_fail = true;
       },
       1,
       1,
       {"RECIPIENTS", "STATUS", "MESSAGES"},
       "RECIPIENTS=CN=r1;STATUS=1;MESSAGES=" + std::to_string(TSXR_XRD(503)) + ";"},
      {"mapped to several users",
       [] { g_script.map_reason = TSXR_MAP_MULTIPLE_DNS; },
       1,
       1,
       {"STATUS", "MESSAGES", "MESSAGES/886583796", "TSUSER"},
       "STATUS=1;MESSAGES=886583796;MESSAGES/886583796=" + std::string(tsxr_msg_text(886583796)) + "|CN=jms;TSUSER=;"},
      {"other mapping failure",
       [] { g_script.map_reason = TSXR_MAP_INVALID_CERT_DN; },
       1,
       1,
       {"MESSAGES/" + std::to_string(TSXR_XRD(448))},
       "MESSAGES/" + std::to_string(TSXR_XRD(448)) + "=" + tsxr_msg_text(TSXR_XRD(448)) + "|CN=jms|8;"},
      {"no user for the DN",
       [] { g_script.map_reason = TSXR_MAP_USER_NOT_FOUND; },
       1,
       1,
       {"MESSAGES/" + std::to_string(TSXR_XRD(501))},
       "MESSAGES/" + std::to_string(TSXR_XRD(501)) + "=" + tsxr_msg_text(TSXR_XRD(501)) + "|CN=jms;"},
      {"directory search failed: no claim that the DN has no user",
       [] { g_script.map_reason = TSXR_MAP_NO_SEC_DN; },
       1,
       1,
       {"MESSAGES/" + std::to_string(TSXR_XRD(448)), "MESSAGES/" + std::to_string(TSXR_XRD(501))},
       "MESSAGES/" + std::to_string(TSXR_XRD(448)) + "=" + tsxr_msg_text(TSXR_XRD(448)) + "|CN=jms|11;MESSAGES/" +
           std::to_string(TSXR_XRD(501)) + "=;"},
      {"failed decision",
       [] { g_script.access_status = 0x34D831A5; },
       1,
       1,
       {"STATUS", "MESSAGES/" + std::to_string(TSXR_XRD(422))},
       "STATUS=1;MESSAGES/" + std::to_string(TSXR_XRD(422)) + "=" + tsxr_msg_text(TSXR_XRD(422)) +
           "|user-of:CN=jms|886583717;"},
  };
  for (const AznCase &c : cases) {
    // The reset keeps one case from inheriting the decision or recipients of the one before. It
    // also clears asked_actions, so the check after the loop sees the last case alone, an enqueue.
    g_script = Script{};
    c.script();
    NvMessage reply;
    EXPECT_EQ(dispatch_jclient_request(azn_request(c.operation), reply, kPeer), c.result) << c.name;
    EXPECT_EQ(show(reply, c.keys), c.expected) << c.name;
  }
  EXPECT_EQ(g_script.asked_actions, "E");
}

TEST_F(JClientTest, AuthorizationHandsOutItsCredentialsForLaterAudits) {
  // 4242 is used for no other decision in these tests, so a live handle cannot be left over from
  // one of them.
  g_script.decision = {0x2, 4242, 0, 8};
  NvMessage reply;
  ASSERT_EQ(dispatch_jclient_request(azn_request(1), reply, kPeer), 0u);
  EXPECT_TRUE(tsxr_audit_creds_live(4242, kPeer.connection));
  EXPECT_FALSE(tsxr_audit_creds_live(4242, kPeer.connection + 1)) << "the handle is the requesting connection's";
  // The handles are kept outside g_script, so the reset in SetUp() would not drop this one.
  tsxr_audit_release_owner(kPeer.connection);
}

// Values are given as text, numbers included, in the form a client sends them; a key left out
// stays absent from the request.
NvMessage audit_request(std::initializer_list<std::pair<const char *, const char *>> values) {
  NvMessage m;
  m.setUInt("KEY", JCLIENT_KEY_AUDITINFO, 0);
  for (const auto &[k, v] : values) m.addValue(k, v);
  return m;
}

TEST_F(JClientTest, AuditRequestsFillTheRecord) {
  NvMessage reply;
  // Longer than the 128 characters that the record takes, to show that the name is cut and not
  // refused.
  const std::string app(200, 'a');
  ASSERT_EQ(dispatch_jclient_request(audit_request({{"AZNCRED", "4294967295"},
                                                    {"QMGR", "QM1"},
                                                    {"QUEUE", "Q1"},
                                                    {"OPERATION", "261"},
                                                    {"QOP", "2"},
                                                    {"SIGALG", "768"},
                                                    {"ENCALG", "2048"},
                                                    {"SENDER", ""},
                                                    {"MSGFMT", "XRSTR"},
                                                    {"MSGID", "ID:1"},
                                                    {"APPNAME", app.c_str()},
                                                    {"ACTION", "1"},
                                                    {"STATUS", "1"},
                                                    {"RECIPIENTS", "CN=r"}}),
                                     reply, kPeer),
            0u);
  // A reference into g_script: the second audit request below overwrites what it shows, so the
  // checks on the first have to come before that.
  const AuditRecord &r = g_script.audited;
  // 4294967295 has 32 one bits, which is -1 as a signed 32-bit number; widened to 64 bits it
  // becomes all ones.
  EXPECT_EQ(r.creds, ~0ull) << "AZNCRED is widened with its sign";
  EXPECT_EQ(r.operation, 261u);
  EXPECT_TRUE(g_script.audited_prot);
  // No key of the request supplies a pid, and the record then holds -1.
  EXPECT_EQ(r.pid, -1);
  EXPECT_EQ(g_script.audited_app, std::string(128, 'a'));
  EXPECT_EQ(g_script.audited_recipients, "CN=r");
  EXPECT_EQ(g_script.audited_action, 1);
  EXPECT_EQ(g_script.audited_failed, 1);
  EXPECT_EQ(g_script.audited_owner, kPeer.connection);
  EXPECT_STREQ(reply.getValue("STATUS"), "0");

  // QOP 0: no protection block even with algorithms; missing ACTION and STATUS read as 0.
  g_script.audit_status = TSXR_AUDIT_NO_RECIPIENTS;
  // A new message, because the first reply already holds a STATUS of 0.
  NvMessage failed;
  ASSERT_EQ(dispatch_jclient_request(audit_request({{"AZNCRED", "5"}, {"QOP", "0"}, {"SIGALG", "768"}}), failed, kPeer),
            1u);
  EXPECT_EQ(g_script.audited.creds, 5u);
  EXPECT_FALSE(g_script.audited_prot);
  EXPECT_EQ(g_script.audited_action, 0);
  EXPECT_EQ(g_script.audited_failed, 0);
  EXPECT_EQ(g_script.audited_recipients, "") << "absent recipients are an empty text";
  EXPECT_STREQ(failed.getValue("STATUS"), "1");
  EXPECT_EQ(failed.getUInt("MESSAGES"), TSXR_AUDIT_NO_RECIPIENTS);
  // The number alone is reported: unlike the authorization failures, an audit failure adds no text
  // under it in the MESSAGES section.
  EXPECT_EQ(failed.countValues(std::to_string(TSXR_AUDIT_NO_RECIPIENTS).c_str(), "MESSAGES"), 0u);
}

TEST_F(JClientTest, CertificateAndPropertyRequests) {
  // The zero byte shows that the length is used and not a terminator. In base64, 30 00 ff gives
  // "MAD/" and the single byte 10 gives "EA==".
  g_script.cert = {0x30, 0x00, 0xff, 0x10};
  NvMessage request;
  request.setUInt("KEY", JCLIENT_KEY_CERTINFO, 0);
  request.addValue("DN", "CN=r1");
  NvMessage reply;
  ASSERT_EQ(dispatch_jclient_request(request, reply, kPeer), 0u);
  EXPECT_STREQ(reply.getValue("CERTIFICATE"), "MAD/EA==");
  // A certificate reply carries STATUS only when the request failed, so a client must not expect
  // it here.
  EXPECT_EQ(reply.countValues("STATUS"), 0u);

  g_script.cert_status = 1;
  NvMessage missing;
  ASSERT_EQ(dispatch_jclient_request(request, missing, kPeer), 1u);
  EXPECT_EQ(show(missing, {"STATUS", "MESSAGES/" + std::to_string(TSXR_XRD(507))}),
            "STATUS=1;MESSAGES/" + std::to_string(TSXR_XRD(507)) + "=" + tsxr_msg_text(TSXR_XRD(507)) + "|CN=r1;");

  struct {
    const char *name;
    // Property names are compared with their case. An unknown name still returns 0, but the reply
    // then has neither a value nor a STATUS.
    std::string expected;
  } const properties[] = {{"KIROJMS_QUEUE_RESOLUTION", "PROPERTYVALUE=1;STATUS=0;"},
                          {"kirojms_queue_resolution", "PROPERTYVALUE=;STATUS=;"}};
  for (const auto &p : properties) {
    NvMessage prop;
    prop.setUInt("KEY", JCLIENT_KEY_CONFIGINFO, 0);
    prop.addValue("PROPERTYNAME", p.name);
    NvMessage answer;
    EXPECT_EQ(dispatch_jclient_request(prop, answer, kPeer), 0u);
    EXPECT_EQ(show(answer, {"PROPERTYVALUE", "STATUS"}), p.expected) << p.name;
  }
}

TEST_F(JClientTest, UnknownComponentsAndKeysGetAnEmptyReply) {
  struct {
    tsxr_u32 key;
    tsxr_u32 status;
  } const cases[] = {{16389, TSXRD_INVALID_COMMAND}, {8193, TSXRD_INVALID_COMPONENT}, {0, TSXRD_INVALID_COMPONENT}};
  for (const auto &c : cases) {
    NvMessage request, reply;
    request.setUInt("KEY", c.key, 0);
    EXPECT_EQ(dispatch_jclient_request(request, reply, kPeer), c.status) << c.key;
    // The error is in the return value alone; not even STATUS is put into the reply.
    EXPECT_EQ(reply.root().keyCount(), 0u) << c.key;
  }
}

// Whole KIROJH frames through the connection loop.
class JClientFrameTest : public JClientTest {
 protected:
  void SetUp() override {
    // The fakes have to be in place before the thread starts to serve.
    JClientTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    // The descriptor is copied into the lambda, and the thread closes it itself once the
    // connection has ended.
    server_ = std::thread([fd = fds_[1]] {
      tsxrd_serve_connection(fd, ConnectionLimits{});
      close(fd);
    });
  }
  void TearDown() override {
    // Closing the client end is what makes the serving loop return; joining first would wait for
    // it without end. The services are restored last, when the thread can no longer call them.
    close(fds_[0]);
    server_.join();
    JClientTest::TearDown();
  }

  // Sends a body under a KIROJH header and returns the whole reply frame.
  std::vector<unsigned char> exchange(const std::vector<unsigned char> &body, tsxr_u32 version = 7) {
    // Mixed case on purpose: the magic is accepted in this form, while replies carry it in
    // capitals.
    std::vector<unsigned char> frame{'k', 'i', 'R', 'o'};
    // Version and length travel in network byte order, and the length counts the body without the
    // 12 header bytes.
    tsxr_u32 v = htonl(version), n = htonl(static_cast<tsxr_u32>(body.size()));
    frame.insert(frame.end(), reinterpret_cast<unsigned char *>(&v), reinterpret_cast<unsigned char *>(&v) + 4);
    frame.insert(frame.end(), reinterpret_cast<unsigned char *>(&n), reinterpret_cast<unsigned char *>(&n) + 4);
    frame.insert(frame.end(), body.begin(), body.end());
    EXPECT_EQ(send(fds_[0], frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    std::vector<unsigned char> out(12);
    if (recv(fds_[0], out.data(), 12, MSG_WAITALL) != 12) return {};
    tsxr_u32 length;
    memcpy(&length, out.data() + 8, 4);
    length = ntohl(length);
    out.resize(12 + length);
    // An empty body is not read for, since nothing would arrive. A short read gives an empty
    // vector, which decoded_body() reports as a missing frame.
    if (length && recv(fds_[0], out.data() + 12, length, MSG_WAITALL) != static_cast<ssize_t>(length)) return {};
    return out;
  }

  int fds_[2];
  std::thread server_;
};

std::vector<unsigned char> encoded(const NvMessage &m) {
  NvBuffer buf;
  int st;
  m.encode(&buf, &st);
  std::vector<unsigned char> out(buf.bytes, buf.bytes + buf.length);
  // encode() hands over a buffer from malloc(), so it is copied and freed here.
  free(buf.bytes);
  return out;
}

NvMessage decoded_body(const std::vector<unsigned char> &frame) {
  NvMessage m;
  if (frame.size() < 12) {
    ADD_FAILURE() << "no reply frame";
    return m;
  }
  // Starts at -1, so that the 0 checked below must have been set by decode().
  int st = -1;
  m.decode(NvBuffer{static_cast<tsxr_u32>(frame.size() - 12), const_cast<unsigned char *>(frame.data() + 12)}, &st);
  EXPECT_EQ(st, 0);
  return m;
}

TEST_F(JClientFrameTest, RequestsAndRepliesTravelInKirojhFrames) {
  std::vector<unsigned char> reply = exchange(encoded(azn_request(2)));
  ASSERT_GE(reply.size(), 12u);
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), "KIRO");
  // The version is 1 whatever the request said (7 here), and it stands as the bytes 1 0 0 0,
  // whereas the length beside it is in network order.
  EXPECT_EQ(std::vector<unsigned char>(reply.begin() + 4, reply.begin() + 8), (std::vector<unsigned char>{1, 0, 0, 0}));
  NvMessage answer = decoded_body(reply);
  EXPECT_STREQ(answer.getValue("DECISION"), "1");
  EXPECT_STREQ(answer.getValue("TSUSER"), "user-of:CN=jms");

  // A body that does not decode gets an error reply.
  for (const std::vector<unsigned char> &body :
       {std::vector<unsigned char>{0x30, 0x05, 0x01}, std::vector<unsigned char>{0x30, 0x84, 0x7f, 0xff, 0xff, 0xff},
        std::vector<unsigned char>{}}) {
    // The header gives the true length of the body, so the frame itself is sound and only its
    // content fails. That is why the same connection can take the next body.
    NvMessage error = decoded_body(exchange(body));
    EXPECT_STREQ(error.getValue("STATUS"), "1");
    EXPECT_EQ(error.getUInt("MESSAGES"), TSXRD_BAD_FRAME);
  }

  // A body that would decode into much more than it is (empty values) gets the same.
  NvMessage empties;
  // A valid key, so the refusal below cannot be put down to an unknown request.
  empties.setUInt("KEY", JCLIENT_KEY_CONFIGINFO, 0);
  for (int i = 0; i < 100000; ++i) empties.addValue("X", "");
  NvMessage refused = decoded_body(exchange(encoded(empties)));
  EXPECT_STREQ(refused.getValue("STATUS"), "1");
  EXPECT_EQ(refused.getUInt("MESSAGES"), TSXRD_BAD_FRAME);

  // The connection goes on serving.
  NvMessage prop;
  prop.setUInt("KEY", JCLIENT_KEY_CONFIGINFO, 0);
  prop.addValue("PROPERTYNAME", "KIROJMS_QUEUE_RESOLUTION");
  EXPECT_STREQ(decoded_body(exchange(encoded(prop))).getValue("PROPERTYVALUE"), "1");
}

}  // namespace

namespace {

TEST_F(JClientFrameTest, RefusedFrameIsAnsweredInTheClientsFraming) {
  // A body over the longest frame accepted.
  std::vector<unsigned char> header{'K', 'I', 'R', 'O', 0, 0, 0, 1};
  // The header announces 1048576 bytes and none are sent, so the refusal has to come from the
  // length alone; a server that waited for the body would leave the read below hanging.
  tsxr_u32 n = htonl(1u << 20);
  header.insert(header.end(), reinterpret_cast<unsigned char *>(&n), reinterpret_cast<unsigned char *>(&n) + 4);
  ASSERT_EQ(send(fds_[0], header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
  std::vector<unsigned char> reply(12);
  ASSERT_EQ(recv(fds_[0], reply.data(), 12, MSG_WAITALL), 12);
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), "KIRO");
  tsxr_u32 length;
  memcpy(&length, reply.data() + 8, 4);
  // The length of the body has to be taken from the header, because the error reply is itself an
  // encoded message of no fixed size.
  reply.resize(12 + ntohl(length));
  ASSERT_EQ(recv(fds_[0], reply.data() + 12, reply.size() - 12, MSG_WAITALL), static_cast<ssize_t>(reply.size() - 12));
  NvMessage answer = decoded_body(reply);
  EXPECT_STREQ(answer.getValue("STATUS"), "1");
  EXPECT_EQ(answer.getUInt("MESSAGES"), TSXRD_BAD_FRAME);
}

}  // namespace

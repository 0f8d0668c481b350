// Opening key databases, names and credentials, recipient import, and the
// library as the interceptors load it.
#include "cert_factory.h"
#include "dn_text.h"
#include "idup_party.h"
#include "key_database.h"
#include "toolkit_fixture.h"
#include "trmkm.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace trm_test {
namespace {

namespace fs = std::filesystem;

// Runs the mechanism against key databases on disk, from opening them to acquiring credentials and
// importing recipients, then checks the exported names and the unsupported calls. The helpers
// establish and acquire reduce a call to one reason: zero on success, otherwise the minor status.
// A credential needs an authenticator from establish first, then a name made of path, newline and
// label that fits that authenticator's database. Most failure tests are tables of inputs and
// expected reasons, and they also check that a failed call hands back a null handle.
OM_uint32 establish(const std::string &kdb, const char *password, veld_authenticator_t *auth) {
  OM_uint32 minor = 0;
  std::string pw_text = password ? password : "";
  gss_buffer_desc path = buffer_of(kdb), pw = buffer_of(pw_text);
  OM_uint32 major = veld_establish_creds(nullptr, &path, password ? &pw : nullptr, nullptr, &minor, auth);
  return major == 0 ? 0 : minor;
}

TEST(Credentials, OpenByPasswordOrStash) {
  const TestPki &pki = TestPki::get();
  // The null password takes the stash route. Its cast gives both list elements the same type,
  // without which the loop's list could not be deduced.
  for (const char *password : {kPassword, static_cast<const char *>(nullptr)}) {
    veld_authenticator_t auth = nullptr;
    EXPECT_EQ(establish(pki.alice, password, &auth), 0u);
    EXPECT_NE(auth, nullptr);
    OM_uint32 minor;
    veld_abolish_creds(&auth, &minor);
    EXPECT_EQ(auth, nullptr);
  }
  // The path may name the database file itself.
  veld_authenticator_t auth = nullptr;
  // The stash must be found from this form too: the name ends in .kdb, while the stash lies beside
  // it as .sth.
  EXPECT_EQ(establish(pki.alice + ".kdb", nullptr, &auth), 0u);
  OM_uint32 minor;
  veld_abolish_creds(&auth, &minor);
}

TEST(Credentials, EachOpeningFailureHasItsReason) {
  const TestPki &pki = TestPki::get();
  std::string dir = scratch_dir("open-failures");
  // Only the .kdb file is copied, so opening "nostash" without a password has no stash to read.
  fs::copy_file(pki.alice + ".kdb", dir + "/nostash.kdb");
  fs::copy_file(pki.alice + ".kdb", dir + "/short.kdb");
  Bytes stash = read_bytes(pki.alice + ".sth");
  // The copy below writes 128 bytes. This check makes sure that this is exactly one byte short, so
  // that the "short" case tests a truncated stash and not a complete one.
  ASSERT_EQ(stash.size(), 129u);
  { std::ofstream(dir + "/short.sth", std::ios::binary).write(reinterpret_cast<char *>(stash.data()), 128); }
  // The reasons separate the stages: a database or stash that is absent gives
  // VELD_R_DATABASE_ACCESS, a stash of the wrong length VELD_R_DECODING, and a readable database
  // with the wrong password VELD_R_BAD_PASSWORD.
  const struct {
    std::string path;
    const char *password;
    OM_uint32 reason;
  } cases[] = {
      {dir + "/nostash", nullptr, VELD_R_DATABASE_ACCESS},
      {dir + "/short", nullptr, VELD_R_DECODING},
      {dir + "/missing", kPassword, VELD_R_DATABASE_ACCESS},
      {pki.alice, "wrong password", VELD_R_BAD_PASSWORD},
  };
  for (const auto &c : cases) {
    // Starts as a non-null dummy so that the null check below proves that the failing call cleared
    // the handle. The dummy must never be used as an authenticator.
    veld_authenticator_t auth = reinterpret_cast<veld_authenticator_t>(1);
    EXPECT_EQ(establish(c.path, c.password, &auth), c.reason) << c.path;
    EXPECT_EQ(auth, nullptr);
  }
}

// Imports with the mechanism's OID as the name type. The result is null when the text is refused;
// otherwise the caller releases it.
gss_name_t import(const std::string &text, OM_uint32 *major_out = nullptr) {
  OM_uint32 minor;
  gss_buffer_desc buf = buffer_of(text);
  gss_name_t name = nullptr;
  OM_uint32 major = gss_import_name(&minor, &buf, static_cast<gss_OID>(VELDGetOID(VELD_OID_MECHANISM)), &name);
  if (major_out) *major_out = major;
  return name;
}

// Imports name_text only for the duration of the call. The credential goes to the caller, who
// releases it.
OM_uint32 acquire(veld_authenticator_t auth, const std::string &name_text, gss_cred_id_t *cred) {
  OM_uint32 minor = 0;
  gss_name_t name = import(name_text);
  OM_uint32 major = idup_acquire_cred_with_auth(name, auth, -1, nullptr, 0, &minor, cred, nullptr, nullptr, nullptr);
  // Taken before the release below, which writes its own status to the same minor.
  OM_uint32 reason = major == 0 ? 0 : minor;
  gss_release_name(&minor, &name);
  return reason;
}

TEST(Credentials, AcquireNeedsTheLabelsKeyAndCertificate) {
  const TestPki &pki = TestPki::get();
  std::string dir = scratch_dir("acquire");
  std::string pending = dir + "/pending";
  ASSERT_EQ(keytool({"create", "-db", pending}), 0);
  // The request gives "waiting" an entry, but no certificate is ever received for it. The last
  // case below expects that entry to be refused like one without a private key.
  ASSERT_EQ(keytool({"certreq", "-db", pending, "-label", "waiting", "-dn", "CN=waiting", "-file", dir + "/w.csr"}), 0);

  veld_authenticator_t alice = nullptr, waiting = nullptr;
  ASSERT_EQ(establish(pki.alice, nullptr, &alice), 0u);
  ASSERT_EQ(establish(pending, kPassword, &waiting), 0u);
  // The path in a name must mean the database that the authenticator opened, with or without .kdb.
  // Bob's label in Bob's own database is therefore not found through Alice's authenticator,
  // although it exists there.
  const struct {
    veld_authenticator_t auth;
    std::string name;
    OM_uint32 reason;
  } cases[] = {
      {alice, pki.alice + "\nalice", VELD_R_SUCCESS},
      {alice, pki.alice + ".kdb\nalice", VELD_R_SUCCESS},
      {alice, pki.alice + "\nnobody", VELD_R_NAME_NOT_IN_DATABASE},
      {alice, pki.alice + "\nbob", VELD_R_NO_PRIVATE_KEY_ENTRY},  // bob's certificate only
      {alice, pki.bob + "\nbob", VELD_R_NAME_NOT_IN_DATABASE},    // another key database
      {waiting, pending + "\nwaiting", VELD_R_NO_PRIVATE_KEY_ENTRY},
  };
  for (const auto &c : cases) {
    gss_cred_id_t cred = nullptr;
    EXPECT_EQ(acquire(c.auth, c.name, &cred), c.reason) << c.name;
    // The handle must agree with the reason: set on success, null on every refusal.
    EXPECT_EQ(cred != nullptr, c.reason == VELD_R_SUCCESS);
    OM_uint32 minor;
    gss_release_cred(&minor, &cred);
  }
  OM_uint32 minor;
  veld_abolish_creds(&alice, &minor);
  veld_abolish_creds(&waiting, &minor);
}

TEST(Credentials, InputNameIsPathNewlineLabel) {
  OM_uint32 major = 0;
  // The NUL behind the counted bytes is not part of the name.
  std::string text = "/keys/clerk.kdb\nalice";
  gss_buffer_desc buf = {static_cast<OM_uint32>(text.size()), text.data()};
  OM_uint32 minor;
  gss_name_t name = nullptr;
  // A null name type is accepted here, whereas import above passes the mechanism's OID.
  ASSERT_EQ(gss_import_name(&minor, &buf, nullptr, &name), 0u);
  gss_release_name(&minor, &name);
  // Covers a missing newline, an empty path, an empty label and a NUL within the label. The
  // explicit length 9 keeps the bytes behind that NUL; without it the string would end as
  // "/k\nla", which has a path and a label.
  for (const std::string &bad :
       std::vector<std::string>{"no newline", "\nlabel", "/keys/x\n", std::string("/k\nla\0bel", 9)}) {
    EXPECT_EQ(import(bad, &major), nullptr);
    EXPECT_EQ(major, GSS_S_BAD_NAME) << bad;
  }
  gss_OID_desc other = {3, const_cast<char *>("\x2a\x03\x04")};
  EXPECT_EQ(gss_import_name(&minor, &buf, &other, &name), GSS_S_BAD_NAMETYPE);
}

TEST(Credentials, DnOfTheCredential) {
  Party alice(TestPki::get().alice, "alice");
  OM_uint32 minor;
  gss_buffer_desc dn = {0, nullptr};
  ASSERT_EQ(convert_name_to_dn(&minor, alice.cred, &dn), 0u);
  EXPECT_EQ(std::string(static_cast<char *>(dn.value), dn.length), "CN=alice,OU=Test,O=Norvane,C=ZZ");
  // The length leaves out the terminator, but the NUL has to be there for callers that read the
  // value as a C string.
  EXPECT_EQ(static_cast<char *>(dn.value)[dn.length], '\0');
  gss_release_buffer(&minor, &dn);
  EXPECT_EQ(dn.value, nullptr);
  OM_uint32 lifetime = 0;
  EXPECT_EQ(gss_inquire_cred(&minor, alice.cred, nullptr, &lifetime, nullptr, nullptr), 0u);
  // The lifetime is in seconds, so the bound is 25920000, or 300 days. It is a lower limit because
  // the exact remainder shrinks as time passes.
  EXPECT_GT(lifetime, 300u * 86400u);
}

struct CallbackLog {
  // The DER that the callback hands out, owned by the test. Null stands for a directory that has
  // no such certificate.
  const Bytes *answer = nullptr;
  int calls = 0;
};
// Returns zero even without an answer, so that "not found" shows only as a null certificate of
// length zero. The bytes are lent, not copied, and must outlive the import.
int log_callback(void *context, veld_authenticator_t, gss_buffer_t, void *, unsigned char **cert, OM_uint32 *len) {
  auto *log = static_cast<CallbackLog *>(context);
  ++log->calls;
  *cert = log->answer ? const_cast<unsigned char *>(log->answer->data()) : nullptr;
  *len = log->answer ? static_cast<OM_uint32>(log->answer->size()) : 0;
  return 0;
}

TEST(Recipients, ImportFromDatabaseOrCallbackAndVerify) {
  const TestPki &pki = TestPki::get();
  Party alice(pki.alice, "alice");
  Bytes garbage = {1, 2, 3};
  // The expected calls show where the certificate came from. Zero means that the database had it
  // or that the DN was refused first; the last case offers a usable answer to prove that the
  // callback is not even asked.
  const struct {
    std::string dn;
    const Bytes *answer;
    OM_uint32 reason;
    int calls;
  } cases[] = {
      {"CN=bob,OU=Test,O=Norvane,C=ZZ", nullptr, VELD_R_SUCCESS, 0},
      {"cn=BOB; ou=test; o=norvane; c=zz", nullptr, VELD_R_SUCCESS, 0},  // ';' form, any case
      {"CN=carol,OU=Test,O=Norvane,C=ZZ", &pki.carol_der, VELD_R_SUCCESS, 1},
      {"CN=carol,OU=Test,O=Norvane,C=ZZ", nullptr, VELD_R_RECIPIENT_CERT_NOT_FOUND, 1},
      {"CN=carol,OU=Test,O=Norvane,C=ZZ", &garbage, VELD_R_DECODING, 1},
      {"CN=Test CA,O=Norvane,C=ZZ", nullptr, VELD_R_CERT_NOT_VALID, 0},  // self-signed
      {"not a dn", &pki.carol_der, VELD_R_DECODING, 0},
  };
  for (const auto &c : cases) {
    // A fresh log for each case, so the call count starts at zero.
    CallbackLog log{c.answer};
    gss_buffer_desc dn = buffer_of(c.dn);
    gss_name_t name = nullptr;
    EXPECT_EQ(trmveld_import_recipient_cert(alice.auth, &dn, nullptr, &log, log_callback, &name), c.reason) << c.dn;
    EXPECT_EQ(log.calls, c.calls) << c.dn;
    EXPECT_EQ(name != nullptr, c.reason == VELD_R_SUCCESS);
    OM_uint32 minor;
    gss_release_name(&minor, &name);
  }
}

// The callback does deliver a certificate here. VELD_R_CERT_NOT_VALID rather than
// VELD_R_RECIPIENT_CERT_NOT_FOUND shows that it was looked at and turned down.
TEST(Recipients, UntrustedDirectoryCertificateIsRefused) {
  const TestPki &pki = TestPki::get();
  Party alice(pki.alice, "alice");
  std::string pem = scratch_dir("untrusted") + "/m.pem";
  ASSERT_EQ(keytool({"extract", "-db", TestPki::mallory(), "-label", "mallory", "-target", pem}), 0);
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(pem.c_str(), "r"), std::fclose);
  X509 *cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(cert, nullptr);
  unsigned char *der = nullptr;
  // With der null on entry, i2d_X509 allocates the output itself, which is why the bytes are
  // copied and then freed with OPENSSL_free.
  int len = i2d_X509(cert, &der);
  Bytes mallory(der, der + len);
  OPENSSL_free(der);
  X509_free(cert);

  CallbackLog log{&mallory};
  std::string dn_text = "CN=mallory,OU=Test,O=Norvane,C=ZZ";
  gss_buffer_desc dn = buffer_of(dn_text);
  gss_name_t name = nullptr;
  EXPECT_EQ(trmveld_import_recipient_cert(alice.auth, &dn, nullptr, &log, log_callback, &name),
            static_cast<OM_uint32>(VELD_R_CERT_NOT_VALID));
  EXPECT_EQ(name, nullptr);
}

// A key database "late" whose key has a CA-issued certificate that expired yesterday.
struct ExpiredUser {
  // The path without .kdb. It is empty when make_expired_user failed, which its caller must check.
  std::string kdb;
  Bytes cert_der;
};
// Issues a normal certificate from the test CA, moves its validity into the past and stores it
// with its key. An empty result means that the CA database could not be loaded or the new one not
// saved.
ExpiredUser make_expired_user() {
  trm::Secret password(kPassword);
  std::unique_ptr<trm::KeyDatabase> ca_db;
  if (trm::KeyDatabase::load(TestPki::get().ca + ".kdb", password, ca_db) != TRMKM_OK) return {};
  const trm::KeyEntry *ca = ca_db->find("ca");
  trm::EvpPkeyPtr key = trm::generate_rsa_key();
  trm::X509NamePtr name = trm::dn_to_name(*trm::parse_dn("CN=late,OU=Test,O=Norvane,C=ZZ"));
  trm::X509Ptr cert = trm::issue_certificate(name.get(), key.get(), ca->cert.get(), ca->key.get(), 1, false);
  // Both offsets count from now: the validity began ten days ago and, with the next line, ended
  // one day ago, so the certificate was once valid for nine days.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -10 * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), -86400);
  // The dates are part of the signed data, so changing them voids the signature made at issue.
  // Without signing again, the certificate would fail for its signature and not for its expiry.
  X509_sign(cert.get(), ca->key.get(), EVP_sha256());

  ExpiredUser user{scratch_dir("expired") + "/late", {}};
  unsigned char *der = nullptr;
  // Must come before the move into db below, which leaves cert null.
  int len = i2d_X509(cert.get(), &der);
  user.cert_der.assign(der, der + len);
  OPENSSL_free(der);
  trm::KeyDatabase db;
  db.add({"late", std::move(key), std::move(cert)});
  // The issuer's certificate goes in without its private key. up_ref takes a further reference
  // because ca_db still owns the certificate and gives up its own on return.
  db.add({"ca", nullptr, trm::up_ref(ca->cert.get())});
  if (db.save(user.kdb + ".kdb", password) != TRMKM_OK) return {};
  return user;
}

TEST(Expiry, ExpiredCertificatesAreRefusedAndReported) {
  ExpiredUser late = make_expired_user();
  ASSERT_FALSE(late.kdb.empty());

  veld_authenticator_t auth = nullptr;
  // Opening succeeds although the certificate has expired; the refusal comes only when the
  // credential is acquired.
  ASSERT_EQ(establish(late.kdb, kPassword, &auth), 0u);
  gss_cred_id_t cred = nullptr;
  EXPECT_EQ(acquire(auth, late.kdb + "\nlate", &cred), static_cast<OM_uint32>(VELD_R_CERT_BAD_VALIDITY));
  EXPECT_EQ(cred, nullptr);
  OM_uint32 minor;
  veld_abolish_creds(&auth, &minor);

  Party alice(TestPki::get().alice, "alice");
  CallbackLog log{&late.cert_der};
  std::string dn_text = "CN=late,OU=Test,O=Norvane,C=ZZ";
  gss_buffer_desc dn = buffer_of(dn_text);
  gss_name_t name = nullptr;
  // The same reason is expected when the expired certificate arrives through the callback instead
  // of the opened database.
  EXPECT_EQ(trmveld_import_recipient_cert(alice.auth, &dn, nullptr, &log, log_callback, &name),
            static_cast<OM_uint32>(VELD_R_CERT_BAD_VALIDITY));

  // The checker still reads the item and sees the end of validity behind it.
  ASSERT_EQ(TRMKM_Init(), TRMKM_OK);
  trmkm_db_t db = nullptr;
  ASSERT_EQ(TRMKM_OpenKeyDb(late.kdb.c_str(), kPassword, &db), TRMKM_OK);
  const trmkm_key_item *item = nullptr;
  ASSERT_EQ(TRMKM_GetKeyItem(db, "late", &item), TRMKM_OK);
  EXPECT_TRUE(item->has_private_key);
  EXPECT_LT(item->certificate->not_after, static_cast<int64_t>(time(nullptr)));
  // Ends the life of item and all it points to, so the checks on it have to come first.
  TRMKM_CloseKeyDb(db);
  TRMKM_Term();
}

// The interceptors bind all entry points by name from the library file.
TEST(Loader, BindsEveryEntryPointByName) {
  static const char *const kNames[] = {"veld_establish_creds",
                                       "veld_abolish_creds",
                                       "gss_inquire_cred",
                                       "gss_inquire_cred_by_mech",
                                       "gss_release_cred",
                                       "gss_display_status",
                                       "gss_indicate_mechs",
                                       "gss_inquire_mechs_for_name",
                                       "gss_inquire_names_for_mech",
                                       "gss_canonicalize_name",
                                       "gss_compare_name",
                                       "gss_display_name",
                                       "gss_duplicate_name",
                                       "gss_export_name",
                                       "gss_import_name",
                                       "gss_release_name",
                                       "gss_release_buffer",
                                       "gss_add_oid_set_member",
                                       "gss_create_empty_oid_set",
                                       "gss_oid_to_str",
                                       "gss_release_oid",
                                       "gss_str_to_oid",
                                       "gss_test_oid_set_member",
                                       "idup_establish_env",
                                       "idup_abolish_env",
                                       "idup_inquire_env",
                                       "idup_se_singlebuffer_protect",
                                       "idup_se_singlebuffer_unprotect",
                                       "idup_se_multibuffer_startprotect",
                                       "idup_se_multibuffer_endprotect",
                                       "idup_se_multibuffer_startunprotect",
                                       "idup_se_multibuffer_endunprotect",
                                       "idup_se_process_buffer",
                                       "idup_acquire_cred_with_auth",
                                       "idup_se_alloc_protect_options",
                                       "idup_se_release_protect_options",
                                       "idup_se_alloc_pidu_information",
                                       "idup_se_release_pidu_information",
                                       "idup_release_buffer",
                                       "idup_release_buffer_content",
                                       "idup_release_name",
                                       "idup_release_name_content",
                                       "idup_create_empty_name_set",
                                       "idup_add_name_set_member",
                                       "idup_remove_name_set_member",
                                       "idup_release_name_set",
                                       "idup_alloc_target_info",
                                       "idup_release_target_info",
                                       "VELDGetOID",
                                       "idup_set_entrust_compatability",
                                       "idup_get_entrust_compatability",
                                       "convert_name_to_dn",
                                       "convert_dn_to_user_name",
                                       "trmveld_set_signer_cert_callback",
                                       "trmveld_set_accelerator",
                                       "trmveld_open_pkcs11token",
                                       "trmveld_close_pkcs11token",
                                       "trmveld_import_name",
                                       "trmveld_import_recipient_cert",
                                       "trmveld_add_pkcs11token_to_creds",
                                       "trmveld_add_pkcs11token_algorithm",
                                       "trmveld_fips_on",
                                       "trmveld_ybc_on",
                                       "trmveld_ybc_non_blind",
                                       "trmveld_software_non_blind"};
  // Guards the list against slips in editing. A forgotten comma, for instance, would silently join
  // two neighbouring names into one string and lower the count to 64.
  static_assert(sizeof kNames / sizeof kNames[0] == 65);
  for (const char *file : {"libtrm7veldidup.so", "libtrm6veldidup.so"}) {
    // RTLD_NOW resolves function references at load, so an unresolved one fails here and not at a
    // first call. RTLD_LOCAL keeps one library's symbols from serving the other.
    void *lib = dlopen((std::string(TRM_TEST_LIBDIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name : kNames) EXPECT_NE(dlsym(lib, name), nullptr) << file << ": " << name;
    // Internal helpers stay out of the export table.
    EXPECT_EQ(dlsym(lib, "_ZN3trm11give_bufferEP22gss_buffer_desc_structPKvm"), nullptr);
    dlclose(lib);
  }
}

TEST(Unsupported, FailCleanly) {
  OM_uint32 minor = 0;
  // An unsupported call has to say so twice: GSS_S_UNAVAILABLE as the result and
  // VELD_R_NOT_SUPPORTED in minor.
  EXPECT_EQ(gss_display_status(&minor, 0, 0, nullptr, nullptr, nullptr), GSS_S_UNAVAILABLE);
  EXPECT_EQ(minor, static_cast<OM_uint32>(VELD_R_NOT_SUPPORTED));
  EXPECT_EQ(idup_se_multibuffer_startprotect(&minor, nullptr, nullptr, nullptr), GSS_S_UNAVAILABLE);

  std::string lib = "/usr/lib/pkcs11/module.so", label = "token", pin = "1234";
  gss_buffer_desc lib_buf = buffer_of(lib), label_buf = buffer_of(label), pin_buf = buffer_of(pin);
  gss_buffer_desc none = {0, nullptr};
  // Again a non-null dummy, to show that the failing open clears the token.
  trmveld_pkcs11_token_t token = reinterpret_cast<trmveld_pkcs11_token_t>(1);
  EXPECT_EQ(trmveld_open_pkcs11token(&none, &label_buf, &pin_buf, &token),
            static_cast<OM_uint32>(VELD_R_PKCS11_LIBRARY_NOT_LOADED));
  EXPECT_EQ(token, nullptr);
  // With a library named, the expected reason moves on from the library to the token.
  EXPECT_EQ(trmveld_open_pkcs11token(&lib_buf, &label_buf, &pin_buf, &token),
            static_cast<OM_uint32>(VELD_R_PKCS11_TOKEN_NOT_PRESENT));
  EXPECT_EQ(token, nullptr);
  // The token is null by now, so this checks that closing nothing succeeds.
  EXPECT_EQ(trmveld_close_pkcs11token(&token), 0u);

  Party alice(TestPki::get().alice, "alice");
  EXPECT_EQ(trmveld_set_accelerator(alice.env, 201), static_cast<OM_uint32>(VELD_R_ACCELERATOR_NOT_SUPPORTED));
  EXPECT_NE(trmveld_software_non_blind(alice.env), 0u);
  // An index without an OID gives null, not an error code.
  EXPECT_EQ(VELDGetOID(2), nullptr);
}

}  // namespace
}  // namespace trm_test

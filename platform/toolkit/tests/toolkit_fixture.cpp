/*
 * Builds a small certificate world on disk by running the key tool in-process, and hands out the
 * paths to it. The first call of TestPki::get() creates a temporary folder, a CA and three users,
 * and later calls return the same object. A second CA with its one user is added to that folder
 * when first asked for. Failures in the build are thrown as exceptions, because it can run outside
 * a test body. Scratch folders lie in the same place, so removing the one folder at exit clears
 * them too.
 */
#include "toolkit_fixture.h"

#include "keytool.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace trm_test {

namespace {

void must(int rc, const std::string &what) {
  if (rc != 0) throw std::runtime_error("key tool failed (" + std::to_string(rc) + "): " + what);
}

// mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer,
// which then holds the real path.
std::string make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "trm-toolkit-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A user key database: request, issue by the CA, import, trust the CA.
void make_user(const std::string &db, const std::string &name, const std::string &ca_db, const std::string &ca_pem,
               const std::string &dir) {
  // The order matters: certreq creates the key inside the user's database, sign turns the request
  // into a certificate, and import joins that certificate to the waiting key. The CA must exist
  // beforehand. The PEM file stays in the folder, where build() and the tests use it again.
  std::string req = dir + "/" + name + ".csr", pem = dir + "/" + name + ".pem";
  must(keytool({"create", "-db", db, "-stash"}), "create " + name);
  must(keytool({"certreq", "-db", db, "-label", name, "-dn", "CN=" + name + ",OU=Test,O=Norvane,C=ZZ", "-file", req}),
       "certreq " + name);
  must(keytool({"sign", "-db", ca_db, "-label", "ca", "-file", req, "-target", pem}), "sign " + name);
  must(keytool({"import", "-db", db, "-label", name, "-file", pem}), "import " + name);
  must(keytool({"add", "-db", db, "-label", "ca", "-file", ca_pem}), "trust ca for " + name);
}

// The label "ca" is fixed because make_user signs with it. The extracted PEM file is what users
// later add as their trusted CA.
void make_ca(const std::string &db, const std::string &dn, const std::string &pem) {
  must(keytool({"create", "-db", db, "-stash"}), "create " + db);
  must(keytool({"selfsign", "-db", db, "-label", "ca", "-dn", dn, "-days", "30"}), "selfsign " + db);
  must(keytool({"extract", "-db", db, "-label", "ca", "-target", pem}), "extract " + db);
}

std::vector<unsigned char> pem_to_der(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) throw std::runtime_error("cannot open " + path);
  X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (cert == nullptr) throw std::runtime_error("no certificate in " + path);
  unsigned char *der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, so it is copied out and released with
  // OPENSSL_free.
  int len = i2d_X509(cert, &der);
  std::vector<unsigned char> out(der, der + len);
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

// The CA comes first because its key and PEM file are needed for each user, and the users come
// before the cross entries, which read their PEM files.
TestPki build() {
  TestPki pki;
  pki.dir = make_temp_dir();
  std::string d = pki.dir;
  pki.ca = d + "/ca";
  pki.alice = d + "/alice";
  pki.bob = d + "/bob";
  pki.carol = d + "/carol";

  make_ca(pki.ca, "CN=Test CA,O=Norvane,C=ZZ", d + "/ca.pem");
  make_user(pki.alice, "alice", pki.ca, d + "/ca.pem", d);
  make_user(pki.bob, "bob", pki.ca, d + "/ca.pem", d);
  make_user(pki.carol, "carol", pki.ca, d + "/ca.pem", d);
  // alice and bob know each other's certificates; carol's comes from the directory.
  must(keytool({"add", "-db", pki.alice, "-label", "bob", "-file", d + "/bob.pem"}), "alice knows bob");
  must(keytool({"add", "-db", pki.bob, "-label", "alice", "-file", d + "/alice.pem"}), "bob knows alice");
  pki.carol_der = pem_to_der(d + "/carol.pem");
  return pki;
}

// Lives as a static object, so its destructor runs at program exit. The error_code form of
// remove_all keeps a failed cleanup from throwing out of the destructor.
struct Holder {
  TestPki pki = build();
  ~Holder() {
    std::error_code ec;
    fs::remove_all(pki.dir, ec);
  }
};

}  // namespace

// A local static is initialised once even when several threads arrive together. If build() throws,
// it stays uninitialised and the next call tries again.
const TestPki &TestPki::get() {
  static Holder holder;
  return holder.pki;
}

const std::string &TestPki::mallory() {
  // The lambda runs once, on first use. It calls get() for the folder, so the main databases are
  // made first if they do not exist yet.
  static const std::string path = [] {
    const std::string &d = get().dir;
    make_ca(d + "/rogue", "CN=Rogue CA,O=Elsewhere,C=ZZ", d + "/rogue.pem");
    make_user(d + "/mallory", "mallory", d + "/rogue", d + "/rogue.pem", d);
    return d + "/mallory";
  }();
  return path;
}

int keytool(const std::vector<std::string> &args, std::string *out, std::string *err) {
  // Set again on each call, because tests change or remove the variable. It stays set afterwards,
  // which matters to callers that rely on its absence.
  setenv("TRM_KDB_PASSWORD", kPassword, 1);
  std::istringstream in;
  std::ostringstream o, e;
  int rc = trm::run_keytool(args, in, o, e);
  if (out != nullptr) *out = o.str();
  if (err != nullptr) *err = e.str();
  return rc;
}

// Removing the folder first makes a repeated test start empty. Two tests must not share a name, or
// one would delete the other's files.
std::string scratch_dir(const std::string &name) {
  std::string path = TestPki::get().dir + "/scratch-" + name;
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<unsigned char> read_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace trm_test

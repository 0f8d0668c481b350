/*
 * Runs one key database command per call. The arguments are parsed into a Command, which also
 * supplies the paths and the password; the command function then loads the database, checks its
 * input, changes the entries in memory and saves only if it changed them. Errors travel as
 * ToolError exceptions up to run_keytool, which turns them into a message and a return code. A
 * command that fails before its save therefore leaves the database file as it was.
 */
#include "keytool.h"

#include "cert_factory.h"
#include "dn_text.h"
#include "file_io.h"
#include "key_database.h"
#include "stash.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>

namespace trm {

namespace {

const char *kUsage =
    "usage: trmkeytool <command> -db <path> [options]\n"
    "  create   [-stash]                          new empty key database (and its stash)\n"
    "  stash                                      write the stash file of the password\n"
    "  selfsign -label L -dn DN [-days N]         new key with a self-signed CA certificate\n"
    "  certreq  -label L -dn DN -file REQ         new key; its certificate request to REQ\n"
    "  sign     -label CA -file REQ -target CERT [-days N]   issue a certificate with the CA\n"
    "  import   -label L -file CERT [-key KEY]    certificate for the waiting key L, or key and certificate\n"
    "  add      -label L -file CERT               certificate without key (CA certificates are trusted)\n"
    "  extract  -label L -target CERT             write the certificate of L\n"
    "  list                                       entries of the key database\n"
    "options: -stashed takes the password from the stash file instead of TRM_KDB_PASSWORD or standard input\n";

const char *describe(trmkm_rc rc) {
  switch (rc) {
    case TRMKM_ERR_KDB_NOT_FOUND:
      return "no such file";
    case TRMKM_ERR_KDB_IO:
      return "input/output error";
    case TRMKM_ERR_KDB_CORRUPT:
      return "not a key database";
    case TRMKM_ERR_BAD_PASSWORD:
      return "wrong password";
    case TRMKM_ERR_STASH_NOT_FOUND:
      return "no stash file";
    case TRMKM_ERR_STASH_INVALID:
      return "damaged stash file";
    case TRMKM_ERR_ALREADY_EXISTS:
      return "already exists";
    case TRMKM_ERR_NO_MEMORY:
      return "out of memory";
    default:
      return "failed";
  }
}

// Thrown by value for every expected failure: rc becomes the tool's return code and message the
// line printed after the tool's name.
struct ToolError {
  trmkm_rc rc;
  std::string message;
};

// Holds the parsed arguments of one run and reads the password on first use. Option values are
// checked only when a command asks for them.
class Command {
 public:
  Command(const std::vector<std::string> &args, std::istream &in, std::ostream &err) : in_(in), err_(err) {
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string &a = args[i];
      // These two take no value; any other option consumes the next argument, even one starting
      // with a dash. "-days 30" stores "30" under "-days", a repeated option keeps its last value,
      // and an option at the very end without a value is refused as unexpected.
      if (a == "-stash" || a == "-stashed")
        flags_[a] = true;
      else if (a.size() > 1 && a[0] == '-' && i + 1 < args.size())
        options_[a] = args[++i];
      else
        throw ToolError{TRMKM_ERR_BAD_PARAMETER, "unexpected argument '" + a + "'"};
    }
    // Every command works on a database, so a missing -db fails here, before the command name is
    // looked at.
    paths_ = KdbPaths::from(required("-db"));
  }

  std::string required(const std::string &name) const {
    auto it = options_.find(name);
    // An empty value counts as missing, so commands need no check of their own for it.
    if (it == options_.end() || it->second.empty()) throw ToolError{TRMKM_ERR_BAD_PARAMETER, "missing option " + name};
    return it->second;
  }
  std::string value_or_empty(const std::string &name) const {
    auto it = options_.find(name);
    return it == options_.end() ? std::string() : it->second;
  }
  bool flag(const std::string &name) const { return flags_.count(name) != 0; }
  int days() const {
    auto it = options_.find("-days");
    if (it == options_.end()) return 365;
    char *end = nullptr;
    long days = std::strtol(it->second.c_str(), &end, 10);
    // An empty value converts to 0 with end at the terminator, so the lower bound refuses it;
    // "30x" stops at the x and is refused too. The upper bound also catches overflow, which strtol
    // reports as LONG_MAX, and keeps the cast to int exact.
    if (*end != '\0' || days < 1 || days > 36500) throw ToolError{TRMKM_ERR_BAD_PARAMETER, "bad -days value"};
    return static_cast<int>(days);
  }
  const KdbPaths &paths() const { return paths_; }

  // Asks each source at most once per successful run: the password is kept, so that open, save and
  // the stash all use the same one and standard input is not read twice. An empty password_ means
  // not read yet.
  const Secret &password() {
    if (!password_.empty()) return password_;
    if (flag("-stashed")) {
      check(read_stash(paths_.stash, password_), "cannot read stash file " + paths_.stash);
    } else if (const char *env = std::getenv("TRM_KDB_PASSWORD"); env != nullptr && *env != '\0') {
      password_ = Secret(env);
    } else {
      err_ << "Password for " << paths_.kdb << ": " << std::flush;
      std::string line;
      std::getline(in_, line);
      err_ << '\n';
      password_ = Secret(line);
      // Overwrites the typed text before the string is released; unlike a plain memset, this call
      // is not optimised away.
      OPENSSL_cleanse(line.data(), line.size());
    }
    // Reached with an empty line or at end of input, since getline then leaves the line empty.
    if (password_.empty()) throw ToolError{TRMKM_ERR_BAD_PASSWORD, "no password given"};
    return password_;
  }

  std::unique_ptr<KeyDatabase> open() {
    std::unique_ptr<KeyDatabase> db;
    check(KeyDatabase::load(paths_.kdb, password(), db), "cannot open key database " + paths_.kdb);
    return db;
  }
  // Writes under the password that opened the database, so a change never alters the password.
  void save(const KeyDatabase &db) { check(db.save(paths_.kdb, password()), "cannot write " + paths_.kdb); }

  static void check(trmkm_rc rc, const std::string &what) {
    if (rc != TRMKM_OK) throw ToolError{rc, what + ": " + describe(rc)};
  }

 private:
  std::istream &in_;
  std::ostream &err_;
  std::map<std::string, std::string> options_;
  std::map<std::string, bool> flags_;
  KdbPaths paths_;
  Secret password_;
};

// The message is built by the caller even when the condition is false, so its expression must not
// dereference what the condition tests for null.
void fail_if(bool condition, trmkm_rc rc, const std::string &message) {
  if (condition) throw ToolError{rc, message};
}

// Text that does not parse is the user's mistake and brings up the usage; a failure to build the
// name from parsed text is reported as a crypto error without it.
X509NamePtr name_from_text(const std::string &text) {
  auto dn = parse_dn(text);
  fail_if(!dn, TRMKM_ERR_BAD_PARAMETER, "not a distinguished name: " + text);
  X509NamePtr name = dn_to_name(*dn);
  fail_if(!name, TRMKM_ERR_CRYPTO, "cannot build the name " + text);
  return name;
}

// Encodes into memory first, so the target file is not touched when encoding fails.
void write_pem(const std::string &path, const std::function<int(BIO *)> &writer) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  fail_if(!bio || !writer(bio.get()), TRMKM_ERR_CRYPTO, "cannot encode " + path);
  char *data = nullptr;
  // The pointer refers to the BIO's own buffer, so bio must outlive the write.
  long len = BIO_get_mem_data(bio.get(), &data);
  Command::check(write_file_private(path, reinterpret_cast<unsigned char *>(data), static_cast<size_t>(len)),
                 "cannot write " + path);
}

BioPtr read_pem(const std::string &path) {
  std::vector<unsigned char> bytes;
  Command::check(read_file(path, bytes), "cannot read " + path);
  BioPtr bio(BIO_new(BIO_s_mem()));
  fail_if(!bio || BIO_write(bio.get(), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()),
          TRMKM_ERR_NO_MEMORY, "cannot read " + path);
  return bio;
}

X509Ptr read_cert(const std::string &path) {
  // The temporary BIO lives until the end of this statement, long enough for the parse. Only the
  // first certificate in the file is taken.
  X509Ptr cert(PEM_read_bio_X509(read_pem(path).get(), nullptr, nullptr, nullptr));
  fail_if(!cert, TRMKM_ERR_KDB_CORRUPT, path + " holds no PEM certificate");
  return cert;
}

// Encrypted key files are refused instead of prompting for their password.
int no_password(char *, int, int, void *) { return -1; }

EvpPkeyPtr generate_key() {
  EvpPkeyPtr key = generate_rsa_key();
  fail_if(!key, TRMKM_ERR_CRYPTO, "key generation failed");
  return key;
}

std::string time_text(const ASN1_TIME *t) {
  struct tm tm = {};
  if (!ASN1_TIME_to_tm(t, &tm)) return "?";
  char buf[32];
  // ASN.1 times convert to UTC, hence the fixed Z; the result, such as 2031-05-04T12:00:00Z, takes
  // 20 characters and fits the buffer.
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void cmd_create(Command &c) {
  // Saving the new empty database over an existing one would lose its keys.
  fail_if(file_exists(c.paths().kdb), TRMKM_ERR_ALREADY_EXISTS, c.paths().kdb + " already exists");
  KeyDatabase db;
  c.save(db);
  if (c.flag("-stash")) Command::check(write_stash(c.paths().stash, c.password()), "cannot write the stash file");
}

void cmd_stash(Command &c) {
  c.open();  // only a password that opens the database is stashed
  Command::check(write_stash(c.paths().stash, c.password()), "cannot write the stash file");
}

void cmd_selfsign(Command &c) {
  auto db = c.open();
  std::string label = c.required("-label");
  fail_if(db->find(label) != nullptr, TRMKM_ERR_ALREADY_EXISTS, "label '" + label + "' exists");
  X509NamePtr name = name_from_text(c.required("-dn"));
  EvpPkeyPtr key = generate_key();
  // A null issuer with the new key in both key positions makes the certificate its own issuer.
  X509Ptr cert = issue_certificate(name.get(), key.get(), nullptr, key.get(), c.days(), true);
  fail_if(!cert, TRMKM_ERR_CRYPTO, "cannot make the certificate");
  Command::check(db->add({label, std::move(key), std::move(cert)}), "cannot add " + label);
  c.save(*db);
}

void cmd_certreq(Command &c) {
  auto db = c.open();
  std::string label = c.required("-label");
  // Fetched before the key is generated, so a forgotten -file leaves no stray key in the database.
  std::string file = c.required("-file");
  fail_if(db->find(label) != nullptr, TRMKM_ERR_ALREADY_EXISTS, "label '" + label + "' exists");
  X509NamePtr name = name_from_text(c.required("-dn"));
  EvpPkeyPtr key = generate_key();
  X509ReqPtr req = make_request(name.get(), key.get());
  fail_if(!req, TRMKM_ERR_CRYPTO, "cannot make the certificate request");
  // The null certificate marks the key as waiting; import without -key looks for exactly this
  // state.
  Command::check(db->add({label, std::move(key), nullptr}), "cannot add " + label);
  // Saved before the request is written, so no request goes out for a key that was not kept.
  c.save(*db);
  write_pem(file, [&](BIO *bio) { return PEM_write_bio_X509_REQ(bio, req.get()); });
}

void cmd_sign(Command &c) {
  auto db = c.open();
  std::string label = c.required("-label");
  // Points into the database, so db has to stay alive until the certificate is signed.
  const KeyEntry *ca = db->find(label);
  fail_if(ca == nullptr, TRMKM_ERR_LABEL_NOT_FOUND, "label '" + label + "' not found");
  fail_if(!ca->key || !ca->cert || !is_ca_certificate(ca->cert.get()), TRMKM_ERR_BAD_PARAMETER,
          "label '" + label + "' is not a CA with its key");
  std::string file = c.required("-file");
  X509ReqPtr req(PEM_read_bio_X509_REQ(read_pem(file).get(), nullptr, nullptr, nullptr));
  fail_if(!req, TRMKM_ERR_KDB_CORRUPT, file + " holds no PEM certificate request");
  // Borrowed from the request, which frees it; it must not be freed here.
  EVP_PKEY *subject_key = X509_REQ_get0_pubkey(req.get());
  // The request is signed with its own key, so this proves that the requester holds the private
  // key for the public key being certified.
  fail_if(subject_key == nullptr || X509_REQ_verify(req.get(), subject_key) != 1, TRMKM_ERR_CRYPTO,
          file + ": the request's signature does not verify");
  // Only the name and public key come from the request; any extensions it asks for are not carried
  // over. The result is never a CA, and the database is not saved because nothing in it changes.
  X509Ptr cert = issue_certificate(X509_REQ_get_subject_name(req.get()), subject_key, ca->cert.get(), ca->key.get(),
                                   c.days(), false);
  fail_if(!cert, TRMKM_ERR_CRYPTO, "cannot make the certificate");
  write_pem(c.required("-target"), [&](BIO *bio) { return PEM_write_bio_X509(bio, cert.get()); });
}

// Works in two ways: without -key it completes an entry made by certreq, with -key it adds a new
// entry under an unused label. In both, the certificate's public key must match the private key
// before anything is stored.
void cmd_import(Command &c) {
  auto db = c.open();
  std::string label = c.required("-label");
  X509Ptr cert = read_cert(c.required("-file"));
  KeyEntry *entry = db->find(label);
  std::string key_path = c.value_or_empty("-key");
  if (key_path.empty()) {
    // An entry that already has its certificate is refused as well, so import cannot replace one.
    fail_if(entry == nullptr || !entry->key || entry->cert, TRMKM_ERR_LABEL_NOT_FOUND,
            "no key under '" + label + "' waits for a certificate");
    fail_if(X509_check_private_key(cert.get(), entry->key.get()) != 1, TRMKM_ERR_BAD_PARAMETER,
            "the certificate does not belong to the key under '" + label + "'");
    entry->cert = std::move(cert);
  } else {
    fail_if(entry != nullptr, TRMKM_ERR_ALREADY_EXISTS, "label '" + label + "' exists");
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(read_pem(key_path).get(), nullptr, no_password, nullptr));
    fail_if(!key, TRMKM_ERR_KDB_CORRUPT, key_path + " holds no unencrypted PEM private key");
    fail_if(X509_check_private_key(cert.get(), key.get()) != 1, TRMKM_ERR_BAD_PARAMETER,
            "the certificate does not belong to the key");
    Command::check(db->add({label, std::move(key), std::move(cert)}), "cannot add " + label);
  }
  c.save(*db);
}

void cmd_add(Command &c) {
  auto db = c.open();
  std::string label = c.required("-label");
  X509Ptr cert = read_cert(c.required("-file"));
  // The entry has no key, so a later import without -key will refuse this label.
  Command::check(db->add({label, nullptr, std::move(cert)}), "cannot add '" + label + "'");
  c.save(*db);
}

void cmd_extract(Command &c) {
  auto db = c.open();
  std::string label = c.required("-label");
  const KeyEntry *entry = db->find(label);
  fail_if(entry == nullptr || !entry->cert, TRMKM_ERR_LABEL_NOT_FOUND, "no certificate under '" + label + "'");
  write_pem(c.required("-target"), [&](BIO *bio) { return PEM_write_bio_X509(bio, entry->cert.get()); });
}

void cmd_list(Command &c, std::ostream &out) {
  auto db = c.open();
  // Prints one line per entry with a fixed mark in each place: a key waiting for its certificate
  // shows "key - -", a CA with its key "key cert ca" followed by subject and expiry, separated by
  // tabs.
  for (const auto &e : db->entries()) {
    out << e.label << '\t' << (e.key ? "key" : "-") << ' ' << (e.cert ? "cert" : "-") << ' '
        << (e.cert && is_ca_certificate(e.cert.get()) ? "ca" : "-");
    if (e.cert)
      out << '\t' << dn_to_text(X509_get_subject_name(e.cert.get())) << '\t'
          << time_text(X509_get0_notAfter(e.cert.get()));
    out << '\n';
  }
}

}  // namespace

// args[0] is the command itself, not the program name. Parsing happens inside the try block, so
// bad arguments are reported the same way as failures of the command.
int run_keytool(const std::vector<std::string> &args, std::istream &in, std::ostream &out, std::ostream &err) {
  if (args.empty()) {
    err << kUsage;
    return TRMKM_ERR_BAD_PARAMETER;
  }
  const std::string &name = args[0];
  try {
    Command c(args, in, err);
    if (name == "create")
      cmd_create(c);
    else if (name == "stash")
      cmd_stash(c);
    else if (name == "selfsign")
      cmd_selfsign(c);
    else if (name == "certreq")
      cmd_certreq(c);
    else if (name == "sign")
      cmd_sign(c);
    else if (name == "import")
      cmd_import(c);
    else if (name == "add")
      cmd_add(c);
    else if (name == "extract")
      cmd_extract(c);
    else if (name == "list")
      cmd_list(c, out);
    else
      throw ToolError{TRMKM_ERR_BAD_PARAMETER, "unknown command '" + name + "'"};
  } catch (const ToolError &e) {
    // OpenSSL's error queue belongs to the thread and outlives this call, so an in-process caller
    // would otherwise find stale errors in it.
    ERR_clear_error();
    err << "trmkeytool: " << e.message << '\n';
    if (e.rc == TRMKM_ERR_BAD_PARAMETER) err << kUsage;
    return e.rc;
  } catch (const std::bad_alloc &) {
    err << "trmkeytool: out of memory\n";
    return TRMKM_ERR_NO_MEMORY;
  }
  return TRMKM_OK;
}

}  // namespace trm

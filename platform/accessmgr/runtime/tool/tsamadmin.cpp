// tsamadmin: administration of the access-management runtime from the command line, through
// the administration interface. The administrator's password is read from the file named by
// -P, or from standard input; it is never taken from the command line.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "accessmgr/oxadmin.h"
#include "am_secret.h"

namespace {

// Runs one administration command per invocation. main reads the options that precede the command,
// serves keygen and conceal locally, and for anything else reads the administrator's password,
// logs in and hands the words to run, which picks one branch by the first two words and the word
// count. A single context and a single response, both held by main, are lent to the calls below
// it. report turns a call's result into success or failure, the show_ helpers print what was
// fetched, and the exit code is 0 for done, 1 for failed and 2 for a usage error.
const char *kUsage =
    "usage: tsamadmin [-a admin_id] [-P password_file] [-d domain] <command>\n"
    "  objectspace create <name> [description] | objectspace delete <name>\n"
    "  object create <name> [description] | object delete <name>\n"
    "  object show <name> | object list <name>\n"
    "  attr put <object> <key> <value> | attr delete <object> <key>\n"
    "  action-group create <group> | action create <group> <letter> [description]\n"
    "  acl create|delete|show <acl>\n"
    "  acl user <acl> <user> <perms> | acl group <acl> <group> <perms>\n"
    "  acl any-other <acl> <perms> | acl unauth <acl> <perms>\n"
    "  acl attach <object> <acl> | acl detach <object>\n"
    "  pop create|delete|show <pop> | pop qop <pop> none|integrity|privacy\n"
    "  pop audit <pop> <level> | pop attach <object> <pop> | pop detach <object>\n"
    "  user create <id> <user_dn> [--cert-dn <dn>] [--cert <pem file>] [--password-file <file>]\n"
    "  group create <id> | group add <group> <user>\n"
    "  keygen <key file> | conceal <key file>   (conceal reads the secret from stdin)\n";

// Returns the exit code as well as printing, so a caller can leave with "return usage()". The
// value 2 keeps a mistyped command apart from one that was carried out and failed, which gives 1.
int usage() {
  std::cerr << kUsage;
  return 2;
}

// Takes the first line only. An empty name and "-" both mean the secret comes through
// am::read_secret_line, which is why leaving out -P works without a special case in main.
std::string read_secret(const std::string &file) {
  if (file.empty() || file == "-") return am::read_secret_line();
  std::string s;
  std::ifstream in(file);
  std::getline(in, s);
  // getline drops the line feed but not a carriage return, so a file with "pw\r\n" would otherwise
  // give a secret of three characters. Blanks are kept, as they may belong to the secret.
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// Prints a failed response; "already exists" (the same entry asked for again) counts as done
// so that scripts can be re-run; an existing entry with other attributes does not.
// Takes the response by address: it is read only after the call that fills it.
bool report(oxadmin_boolean ok, const oxadmin_response *resp) {
  if (ok) return true;
  // The messages are printed before the reason is looked at, so an "already exists" answer still
  // shows on standard error although the command then exits with 0.
  for (unsigned long i = 0; i < oxadmin_response_getcount(*resp); ++i)
    std::cerr << oxadmin_response_getmessage(*resp, i) << "\n";
  return oxadmin_response_getreason(*resp) == OXADMIN_REASON_EXISTS;
}

void print_list(const char *indent, unsigned long n, char **items) {
  for (unsigned long i = 0; i < n; ++i) std::cout << indent << items[i] << "\n";
}

void show_acl(oxadmin_acl acl) {
  char *id = nullptr, *perms = nullptr;
  unsigned long n = 0;
  char **names = nullptr;
  if (oxadmin_acl_getid(acl, &id)) std::cout << "ACL " << id << "\n";
  oxadmin_free(id);
  // The first pass prints the user entries and the second the group entries. An entry whose
  // permissions cannot be fetched is left out and the listing goes on.
  for (int groups = 0; groups < 2; ++groups) {
    bool listed = groups ? oxadmin_acl_listgroups(acl, &n, &names) : oxadmin_acl_listusers(acl, &n, &names);
    for (unsigned long i = 0; listed && i < n; ++i) {
      bool got = groups ? oxadmin_acl_getgroup(acl, names[i], &perms) : oxadmin_acl_getuser(acl, names[i], &perms);
      if (got) std::cout << "  " << (groups ? "group " : "user ") << names[i] << " " << perms << "\n";
      oxadmin_free(perms);
    }
    oxadmin_free(names);
  }
  if (oxadmin_acl_getanyother(acl, &perms)) std::cout << "  any-other " << perms << "\n";
  oxadmin_free(perms);
  if (oxadmin_acl_getunauth(acl, &perms)) std::cout << "  unauthenticated " << perms << "\n";
  oxadmin_free(perms);
}

void show_pop(oxadmin_pop pop) {
  char *id = nullptr, *qop = nullptr;
  unsigned long level = 0;
  // The chain stops at the first getter that fails, so the line is printed only when all three
  // values are there; a partly read policy prints nothing.
  if (oxadmin_pop_getid(pop, &id) && oxadmin_pop_getqop(pop, &qop) && oxadmin_pop_getauditlevel(pop, &level))
    std::cout << "POP " << id << " qop " << qop << " audit-level " << level << "\n";
  oxadmin_free(id);
  oxadmin_free(qop);
}

// Only a failure to fetch the object itself makes the command fail. Attributes, ACL or POP that
// cannot be read are left out of the output and the result is still true.
bool show_object(oxadmin_context ctx, const std::string &name, oxadmin_response *resp) {
  oxadmin_protobj obj = nullptr;
  if (!report(oxadmin_protobj_get(ctx, name.c_str(), &obj, resp), resp)) return false;
  std::cout << oxadmin_protobj_getid(obj) << "\n";
  unsigned long n = 0, m = 0;
  char **keys = nullptr, **values = nullptr;
  if (oxadmin_protobj_attrlist(obj, &n, &keys, resp)) {
    for (unsigned long i = 0; i < n; ++i) {
      if (!oxadmin_protobj_attrget(obj, keys[i], &m, &values)) continue;
      // An attribute may hold several values, so each gets a line of its own with the key
      // repeated: values a and b under key k print "k = a" and "k = b".
      for (unsigned long j = 0; j < m; ++j) std::cout << "  " << keys[i] << " = " << values[j] << "\n";
      oxadmin_free(values);
    }
  }
  oxadmin_free(keys);
  oxadmin_acl acl = nullptr;
  oxadmin_pop pop = nullptr;
  if (oxadmin_protobj_getacl(obj, &acl)) show_acl(acl);
  if (oxadmin_protobj_getpop(obj, &pop)) show_pop(pop);
  oxadmin_free(acl);
  oxadmin_free(pop);
  oxadmin_free(obj);
  return true;
}

// DER bytes and RFC 2253 subject of a PEM certificate.
bool load_cert(const std::string &file, std::string *der, std::string *subject) {
  FILE *f = fopen(file.c_str(), "r");
  if (!f) return false;
  X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!cert) return false;
  unsigned char *buf = nullptr;
  // With buf null, i2d_X509 allocates the output itself and returns its length, so buf must start
  // as nullptr and be released with OPENSSL_free. On an error der keeps its old content and the
  // function returns false.
  int len = i2d_X509(cert, &buf);
  if (len > 0) der->assign(reinterpret_cast<char *>(buf), len);
  OPENSSL_free(buf);
  BIO *bio = BIO_new(BIO_s_mem());
  // The RFC 2253 form lists the name from its last part to its first: a subject stored as C=US,
  // O=Example, CN=ann comes out as "CN=ann,O=Example,C=US". The name belongs to cert, so this has
  // to come before X509_free.
  X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  char *data = nullptr;
  // data points into the BIO's own memory and has no terminating zero, so the text is copied by
  // length, and before BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  subject->assign(data, n);
  BIO_free(bio);
  X509_free(cert);
  return len > 0;
}

// Expects at least one word in a. Each branch tests its word count along with its name, so a known
// command with too few or too many words falls through to the usage text at the end. main calls
// this after the login, so it also ends the session after a usage error.
int run(oxadmin_context ctx, const std::vector<std::string> &a, oxadmin_response *resp) {
  // Gives "" for a word that was not typed, which is how an omitted description reaches the create
  // calls. The pointers refer to the strings in a and stay valid as long as it does.
  auto arg = [&](size_t i) { return i < a.size() ? a[i].c_str() : ""; };
  const std::string what = a[0], verb = a.size() > 1 ? a[1] : "";
  size_t n = a.size();
  // Words of the command, optional ones included: more or fewer are a usage error.
  auto need = [&](size_t least, size_t most = 0) { return n >= least && n <= (most ? most : least); };
  bool ok = false;
  if (what == "objectspace" && verb == "create" && need(3, 4)) {
    ok = report(oxadmin_objectspace_create(ctx, arg(2), 10, arg(3), resp), resp);
  } else if (what == "objectspace" && verb == "delete" && need(3)) {
    ok = report(oxadmin_objectspace_delete(ctx, arg(2), resp), resp);
  } else if (what == "object" && verb == "create" && need(3, 4)) {
    ok = report(oxadmin_protobj_create(ctx, arg(2), 10, arg(3), resp), resp);
  } else if (what == "object" && verb == "delete" && need(3)) {
    ok = report(oxadmin_protobj_delete(ctx, arg(2), resp), resp);
  } else if (what == "object" && verb == "show" && need(3)) {
    ok = show_object(ctx, arg(2), resp);
  } else if (what == "object" && verb == "list" && need(3)) {
    unsigned long count = 0;
    char **names = nullptr;
    ok = report(oxadmin_protobj_list3(ctx, arg(2), &count, &names, resp), resp);
    if (ok) print_list("", count, names);
    oxadmin_free(names);
  } else if (what == "attr" && verb == "put" && need(5)) {
    ok = report(oxadmin_protobj_attrput(ctx, arg(2), arg(3), arg(4), resp), resp);
  } else if (what == "attr" && verb == "delete" && need(4)) {
    ok = report(oxadmin_protobj_attrdelkey(ctx, arg(2), arg(3), resp), resp);
  } else if (what == "action-group" && verb == "create" && need(3)) {
    ok = report(oxadmin_action_group_create(ctx, arg(2), resp), resp);
  } else if (what == "action" && verb == "create" && need(4, 5)) {
    // The typed order is group, letter, description, but the call takes the letter and description
    // first; the group name then fills both of the last two text arguments.
    ok = report(oxadmin_action_create_in_group(ctx, arg(3), arg(4), arg(2), arg(2), resp), resp);
  } else if (what == "acl" && verb == "create" && need(3)) {
    ok = report(oxadmin_acl_create(ctx, arg(2), resp), resp);
  } else if (what == "acl" && verb == "delete" && need(3)) {
    ok = report(oxadmin_acl_delete(ctx, arg(2), resp), resp);
  } else if (what == "acl" && verb == "show" && need(3)) {
    oxadmin_acl acl = nullptr;
    ok = report(oxadmin_acl_get(ctx, arg(2), &acl, resp), resp);
    if (ok) show_acl(acl);
    oxadmin_free(acl);
  } else if (what == "acl" && verb == "user" && need(5)) {
    ok = report(oxadmin_acl_setuser(ctx, arg(2), arg(3), arg(4), resp), resp);
  } else if (what == "acl" && verb == "group" && need(5)) {
    ok = report(oxadmin_acl_setgroup(ctx, arg(2), arg(3), arg(4), resp), resp);
  } else if (what == "acl" && verb == "any-other" && need(4)) {
    ok = report(oxadmin_acl_setanyother(ctx, arg(2), arg(3), resp), resp);
  } else if (what == "acl" && verb == "unauth" && need(4)) {
    ok = report(oxadmin_acl_setunauth(ctx, arg(2), arg(3), resp), resp);
  } else if (what == "acl" && verb == "attach" && need(4)) {
    ok = report(oxadmin_protobj_attachacl(ctx, arg(2), arg(3), resp), resp);
  } else if (what == "acl" && verb == "detach" && need(3)) {
    ok = report(oxadmin_protobj_detachacl(ctx, arg(2), resp), resp);
  } else if (what == "pop" && verb == "create" && need(3)) {
    ok = report(oxadmin_pop_create(ctx, arg(2), resp), resp);
  } else if (what == "pop" && verb == "delete" && need(3)) {
    ok = report(oxadmin_pop_delete(ctx, arg(2), resp), resp);
  } else if (what == "pop" && verb == "show" && need(3)) {
    oxadmin_pop pop = nullptr;
    ok = report(oxadmin_pop_get(ctx, arg(2), &pop, resp), resp);
    if (ok) show_pop(pop);
    oxadmin_free(pop);
  } else if (what == "pop" && verb == "qop" && need(4)) {
    ok = report(oxadmin_pop_setqop(ctx, arg(2), arg(3), resp), resp);
  } else if (what == "pop" && verb == "audit" && need(4)) {
    char *end = nullptr;
    // Base 0 accepts decimal, hex and octal: "16", "0x10" and "020" all give 16.
    unsigned long level = strtoul(arg(3), &end, 0);
    // "12x" is refused because end stops at the x. An empty word needs its own test, since strtoul
    // turns it into 0 with end already at the terminator.
    if (!*arg(3) || *end) return usage();
    ok = report(oxadmin_pop_setauditlevel(ctx, arg(2), level, resp), resp);
  } else if (what == "pop" && verb == "attach" && need(4)) {
    // The POP goes first here, the reverse of the typed order; the ACL attach call above takes the
    // object first.
    ok = report(oxadmin_pop_attach(ctx, arg(3), arg(2), resp), resp);
  } else if (what == "pop" && verb == "detach" && need(3)) {
    ok = report(oxadmin_pop_detach(ctx, arg(2), resp), resp);
  } else if (what == "user" && verb == "create" && need(4, n)) {
    // Options are gathered completely before the create call, so a bad option or an unreadable
    // certificate returns without having created the user. need(4, n) sets no upper limit, and the
    // loop checks that the options come in pairs.
    std::string cert_dn, der, pwd;
    for (size_t i = 4; i < n; i += 2) {
      if (i + 1 >= n) return usage();
      if (a[i] == "--cert-dn") {
        cert_dn = a[i + 1];
      } else if (a[i] == "--cert") {
        std::string subject;
        if (!load_cert(a[i + 1], &der, &subject)) {
          std::cerr << "cannot read a PEM certificate from " << a[i + 1] << "\n";
          return 1;
        }
        // The certificate's subject is only a default. An explicit --cert-dn wins in either order:
        // given earlier it makes this test false, given later it overwrites the subject.
        if (cert_dn.empty()) cert_dn = subject;
      } else if (a[i] == "--password-file") {
        pwd = read_secret(a[i + 1]);
      } else {
        return usage();
      }
    }
    // Options that were not given arrive as empty texts, and a missing certificate as a length of
    // 0.
    ok = report(oxadmin_user_create(ctx, arg(2), arg(3), cert_dn.c_str(),
                                    reinterpret_cast<const unsigned char *>(der.data()), der.size(), pwd.c_str(), resp),
                resp);
  } else if (what == "group" && verb == "create" && need(3)) {
    ok = report(oxadmin_group_create2(ctx, arg(2), "", arg(2), "", resp), resp);
  } else if (what == "group" && verb == "add" && need(4)) {
    ok = report(oxadmin_group_addmember(ctx, arg(2), arg(3), resp), resp);
  } else {
    return usage();
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::string admin = "sec_master", pwd_file, domain;
  int i = 1;
  // Options come in pairs and end at the first word without a leading dash. With "-a bob acl show
  // x", i goes from 1 to 3 and the command is "acl show x"; later dashed words such as --cert are
  // left for run.
  for (; i < argc && argv[i][0] == '-'; i += 2) {
    if (i + 1 >= argc) return usage();
    std::string opt = argv[i];
    if (opt == "-a")
      admin = argv[i + 1];
    else if (opt == "-P")
      pwd_file = argv[i + 1];
    else if (opt == "-d")
      domain = argv[i + 1];
    else
      return usage();
  }
  std::vector<std::string> args(argv + i, argv + argc);
  if (args.empty()) return usage();
  std::string error;
  // keygen and conceal are handled before the password is read, so they need neither an
  // administrator nor a login.
  if (args[0] == "keygen" && args.size() == 2) {
    if (am::make_key_file(args[1], &error)) return 0;
    std::cerr << error << "\n";
    return 1;
  }
  if (args[0] == "conceal" && args.size() == 2) {
    auto concealed = am::conceal(read_secret("-"), args[1], &error);
    if (!concealed) {
      std::cerr << error << "\n";
      return 1;
    }
    std::cout << *concealed << "\n";
    return 0;
  }
  if (args.size() < 2) return usage();
  std::string password = read_secret(pwd_file);
  oxadmin_context ctx = nullptr;
  oxadmin_response resp = nullptr;
  int rc = 1;
  oxadmin_boolean logged_in =
      oxadmin_context_createdefault2(admin.c_str(), password.c_str(), domain.c_str(), &ctx, &resp);
  // report also returns true for a failed call whose reason is "already exists", so the context is
  // tested as well before it is used.
  if (report(logged_in, &resp) && ctx) {
    rc = run(ctx, args, &resp);
    // The response is filled again here, but rc is already settled: the outcome of closing the
    // session does not change the exit code.
    oxadmin_context_delete(ctx, &resp);
  }
  oxadmin_free(ctx);
  oxadmin_free(resp);
  return rc;
}

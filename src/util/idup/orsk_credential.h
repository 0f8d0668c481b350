// The caller's public-key identity, set up the same way for every route: the key-database
// profile and key label the daemon holds for the process's operating-system user ("INTERACTIVE"
// under interactive login when it holds none; the secondary key database of a PKCS #11 token
// when the profile is "pkcs11"), the toolkit credential acquired with them, and the
// access-management user the credential maps to.
#pragma once

#include <memory>
#include <string>

#include "common/tsxr.h"
#include "util/idup/orsk_owned.h"

namespace orsk {

// An acquired and mapped credential. What it holds goes back when it goes: the token, then the
// credential with its authenticator.
class Credential {
 public:
  Credential() = default;
  Credential(const Credential &) = delete;
  Credential &operator=(const Credential &) = delete;
  ~Credential();

  // The access-management user: the principal of the access decisions.
  const std::string &user() const { return user_; }
  const std::string &key_database() const { return key_database_; }
  const std::string &key_label() const { return key_label_; }
  // Imports the recipients of a privacy queue.
  veld_authenticator_t authenticator() const { return auth_; }
  // A protection environment on the credential (and its token); 0, or 1 with none made.
  int establish_env(EnvPtr *env);

 private:
  friend tsxr_u32 acquire_credential(const char *host, std::unique_ptr<Credential> *credential);
  // The steps of acquire_credential; may throw std::bad_alloc.
  static tsxr_u32 acquire(const char *host, std::unique_ptr<Credential> *credential);
  std::string key_database_, key_label_, user_;
  TokenPtr token_;
  veld_authenticator_t auth_ = nullptr;
  gss_cred_id_t cred_ = nullptr;
};

// The status of a credential whose user, or whose keys, could not be learnt because the
// directory (or the daemon) could not be asked: nothing is known about the caller.
#define ORSK_CREDENTIAL_UNDECIDED TSXR_XRM(1330)

// Sets up the credential of the process's effective user; host goes to the daemon with the
// profile request. 0, or the catalog status of the step that failed, logged: KLXDM1624E no
// profile (and no interactive login), KLXDM1318I no PKCS #11 settings, KLXDM1306E no
// credential, KLXDM1307E no user for it, KLXDM1330E or KLXDM1334E (ORSK_CREDENTIAL_UNDECIDED)
// its user or its keys could not be asked for, KLXDM1001E no memory.
tsxr_u32 acquire_credential(const char *host, std::unique_ptr<Credential> *credential);

}  // namespace orsk

/*
 * Both text forms go through the sized wipe, whose explicit_bzero stays even when the memory is
 * freed next.
 */
#include "common/tsxr_secret.h"

#include <stdlib.h>
#include <string.h>

void tsxr_wipe(void *bytes, size_t size) {
  if (bytes && size) explicit_bzero(bytes, size);
}

void tsxr_wipe(std::string &secret) {
  tsxr_wipe(secret.data(), secret.size());
  secret.clear();
}

void tsxr_wipe_free(char *secret) {
  if (!secret) return;
  tsxr_wipe(secret, strlen(secret));
  free(secret);
}

// Buffers, protect options and protection information handed across the API.
#include "idup_internal.h"

#include <openssl/err.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace trm {

// Copies the bytes into a fresh block one byte larger than asked, so text can be read as a C
// string while length leaves the NUL out: 5 bytes give a 6-byte block and length 5. Empty input
// still gets a one-byte block, so value is not null after success. On false, out is untouched.
bool give_buffer(gss_buffer_t out, const void *data, size_t size) {
  // The length field is an OM_uint32, so a larger size would be cut by the cast below; the bound
  // also keeps size + 1 from wrapping to 0.
  if (size >= std::numeric_limits<OM_uint32>::max()) return false;
  auto *bytes = static_cast<unsigned char *>(std::malloc(size + 1));
  if (bytes == nullptr) return false;
  if (size > 0) std::memcpy(bytes, data, size);
  bytes[size] = 0;
  out->length = static_cast<OM_uint32>(size);
  out->value = bytes;
  return true;
}

void clear_errors() { ERR_clear_error(); }

}  // namespace trm

using trm::fail;
using trm::succeed;

extern "C" {

// Frees the block but not the descriptor, which stays with the caller. Nulling value makes a
// second release harmless.
OM_uint32 gss_release_buffer(OM_uint32 *minor_status, gss_buffer_t buffer) {
  if (buffer == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  std::free(buffer->value);
  buffer->value = nullptr;
  buffer->length = 0;
  return succeed(minor_status);
}

idup_se_protect_options *idup_se_alloc_protect_options(OM_uint32 *minor_status) {
  auto *options = static_cast<idup_se_protect_options *>(std::calloc(1, sizeof(idup_se_protect_options)));
  if (minor_status != nullptr) *minor_status = options ? VELD_R_SUCCESS : VELD_R_NO_MEMORY;
  return options;
}

OM_uint32 idup_se_release_protect_options(OM_uint32 *minor_status, idup_se_protect_options **options) {
  if (options == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  std::free(*options);
  *options = nullptr;
  return succeed(minor_status);
}

// The zeroed pointers matter: idup_se_singlebuffer_unprotect frees the old originator and bound
// data before it stores new ones.
idup_se_pidu_information *idup_se_alloc_pidu_information(OM_uint32 *minor_status) {
  auto *info = static_cast<idup_se_pidu_information *>(std::calloc(1, sizeof(idup_se_pidu_information)));
  if (minor_status != nullptr) *minor_status = info ? VELD_R_SUCCESS : VELD_R_NO_MEMORY;
  return info;
}

OM_uint32 idup_se_release_pidu_information(OM_uint32 *minor_status, idup_se_pidu_information **info) {
  if (info == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  if (*info != nullptr) {
    std::free((*info)->originator.value);
    std::free((*info)->bound_data.value);
  }
  std::free(*info);
  *info = nullptr;
  return succeed(minor_status);
}

}  // extern "C"

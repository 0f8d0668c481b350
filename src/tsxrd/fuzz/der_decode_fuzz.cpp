// libFuzzer target: the DER decoder of name/value lists. A list that decodes must encode
// back to exactly the same bytes (the decoder accepts only the shortest forms), and the
// tree built from it must survive an encode/decode round trip.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "util/asn1/nv_der.h"
#include "util/asn1/nv_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<NvItem> list;
  if (nv_der_decode(data, size, &list) != NV_DER_OK) return 0;
  std::vector<unsigned char> again;
  if (nv_der_encode(list, &again) != NV_DER_OK) abort();
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) abort();

  NvMessage message;
  int status = -1;
  message.decode(NvBuffer{static_cast<tsxr_u32>(size), const_cast<uint8_t *>(data)}, &status);
  if (status != 0) abort();
  NvBuffer encoded;
  message.encode(&encoded, &status);
  if (status != 0) abort();
  NvMessage back;
  back.decode(encoded, &status);
  if (status != 0 || back.toString() != message.toString()) abort();
  free(encoded.bytes);
  return 0;
}

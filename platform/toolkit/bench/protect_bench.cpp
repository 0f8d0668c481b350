// Protect and unprotect through the mechanism, beside the same CMS work done
// with plain OpenSSL calls on the same data and keys: the difference is the
// layer's own cost. Every case runs once per block, in an order that turns with
// each block, and the allocator's thresholds are fixed before the first, so no
// case's figure depends on which ran before it.
//
//   toolkit_bench [blocks] [milliseconds per measure]      (defaults 5 and 150)
#include "../tests/idup_party.h"
#include "../tests/toolkit_fixture.h"

#include <malloc.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdio>

#include "tsxr_bench_blocks.h"

namespace trm_test {
namespace {

// Times signing, and signing with encryption, once through the layer and once with direct OpenSSL
// calls, then prints the ratio of the two. World loads the parties, keys and certificate store
// once; the plain_ functions do the CMS work by hand. main registers four cases for each mode and
// size, lets the block runner execute them, and pairs their figures by name. Keys and test tokens
// are prepared before any timing, so that only the operations themselves are measured.
const std::string kBobDn = "CN=bob,OU=Test,O=Norvane,C=ZZ";

// Plain handles without a destructor; World holds them until the process ends.
struct Keys {
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
};

// The same key and certificate as the mechanism uses, read from the key database.
Keys load_keys(const std::string &kdb, const std::string &label) {
  Keys k;
  FILE *f = std::fopen((kdb + ".kdb").c_str(), "rb");
  PKCS12 *p12 = d2i_PKCS12_fp(f, nullptr);
  std::fclose(f);
  STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
  STACK_OF(PKCS7) *safes = PKCS12_unpack_authsafes(p12);
  // A key database has several safes, some plain and some encrypted under the password. The
  // certificate and the key may lie in different ones, so the search goes through them all.
  for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
    PKCS7 *p7 = sk_PKCS7_value(safes, i);
    bags =
        OBJ_obj2nid(p7->type) == NID_pkcs7_data ? PKCS12_unpack_p7data(p7) : PKCS12_unpack_p7encdata(p7, kPassword, -1);
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
      PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, j);
      char *name = PKCS12_get_friendlyname(bag);
      // A bag may have no friendly name, in which case PKCS12_get_friendlyname gives null and the
      // bag is passed over.
      bool mine = name && label == name;
      OPENSSL_free(name);
      if (!mine) continue;
      // get1 returns a reference of its own, so the certificate outlives the bags freed below.
      if (PKCS12_SAFEBAG_get_nid(bag) == NID_certBag) k.cert = PKCS12_SAFEBAG_get1_cert(bag);
      if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
        PKCS8_PRIV_KEY_INFO *p8 = PKCS12_decrypt_skey(bag, kPassword, -1);
        k.key = EVP_PKCS82PKEY(p8);
        PKCS8_PRIV_KEY_INFO_free(p8);
      }
    }
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(safes, PKCS7_free);
  PKCS12_free(p12);
  return k;
}

// Members are built in the order they are declared: alice has to stand before to_bob, which uses
// her.
struct World {
  Party alice{TestPki::get().alice, "alice"};
  Party bob{TestPki::get().bob, "bob"};
  Targets to_bob{alice, {kBobDn}};
  Keys alice_keys = load_keys(TestPki::get().alice, "alice");
  Keys bob_keys = load_keys(TestPki::get().bob, "bob");
  X509_STORE *store = X509_STORE_new();
  World() {
    FILE *f = std::fopen((TestPki::get().dir + "/ca.pem").c_str(), "r");
    X509 *ca = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    // The store takes its own reference, so the local one is released right after.
    X509_STORE_add_cert(store, ca);
    X509_free(ca);
  }
  static World &get() {
    static World w;
    return w;
  }
};

OM_uint32 service_of(bool encrypt) { return encrypt ? IDUP_SERVICE_SIGN_AND_ENCRYPT : IDUP_SERVICE_SIGN; }

// With a null pointer passed in, i2d allocates the output itself; it is copied and freed here. The
// caller keeps ownership of cms.
Bytes der_of(CMS_ContentInfo *cms) {
  unsigned char *der = nullptr;
  int len = i2d_CMS_ContentInfo(cms, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

Bytes plain_protect(World &w, const std::string &data, bool encrypt) {
  BIO *in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  // CMS_BINARY stops the line-end translation of text content. The data is embedded in the
  // message, not detached, which plain_unprotect needs to get it back.
  CMS_ContentInfo *cms = CMS_sign(w.alice_keys.cert, w.alice_keys.key, nullptr, in, CMS_BINARY | CMS_NOSMIMECAP);
  BIO_free(in);
  Bytes signed_der = der_of(cms);
  CMS_ContentInfo_free(cms);
  // Encryption wraps the finished signed message: its DER bytes become the content of the outer
  // one, so unprotecting has to decrypt first and verify second.
  if (!encrypt) return signed_der;
  STACK_OF(X509) *recips = sk_X509_new_null();
  sk_X509_push(recips, w.bob_keys.cert);
  in = BIO_new_mem_buf(signed_der.data(), static_cast<int>(signed_der.size()));
  cms = CMS_encrypt(recips, in, EVP_aes_256_cbc(), CMS_BINARY);
  BIO_free(in);
  // Frees only the list. Pushing took no reference, and the certificate still belongs to World.
  sk_X509_free(recips);
  Bytes out = der_of(cms);
  CMS_ContentInfo_free(cms);
  return out;
}

std::string plain_unprotect(World &w, const Bytes &token, bool encrypt) {
  const unsigned char *p = token.data();
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size()));
  Bytes signed_der;
  if (encrypt) {
    BIO *out = BIO_new(BIO_s_mem());
    CMS_decrypt(cms, w.bob_keys.key, w.bob_keys.cert, nullptr, out, CMS_BINARY);
    char *data = nullptr;
    long len = BIO_get_mem_data(out, &data);
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied before the BIO is
    // freed.
    signed_der.assign(data, data + len);
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    // The first parse moved p along the token, so it is set anew to the decrypted bytes.
    p = signed_der.data();
    cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signed_der.size()));
  }
  BIO *out = BIO_new(BIO_s_mem());
  // No certificates are passed in: the signer's comes from the message, where CMS_sign put it, and
  // is checked against the store.
  CMS_verify(cms, nullptr, w.store, nullptr, out, CMS_BINARY);
  char *data = nullptr;
  long len = BIO_get_mem_data(out, &data);
  std::string result(data, static_cast<size_t>(len));
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  return result;
}

}  // namespace
}  // namespace trm_test

int main(int argc, char **argv) {
  using namespace trm_test;
  tsxr_bench::Options options;
  // Set before parsing, so that a count on the command line replaces it.
  options.blocks = 5;
  if (!tsxr_bench::parse_options(argc, argv, 1, &options)) return 2;
  // Fixed thresholds: glibc would otherwise raise them after the first large free, and
  // the cases after it would pay less for large buffers than the cases before it.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // The mmap threshold of 4 MiB is above the largest payload of 1 MiB, so buffers of about that
  // size come from the heap and not from a fresh mapping each time.
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  World &w = World::get();
  tsxr_bench::Blocks runs;
  std::vector<std::pair<std::string, std::string>> pairs;  // layer, plain
  for (bool encrypt : {false, true}) {
    // 1024, 65536 and 1048576 bytes: small data shows the fixed cost per call, large data the cost
    // per byte.
    for (size_t size : {size_t(1) << 10, size_t(64) << 10, size_t(1) << 20}) {
      const std::string data(size, 'd');
      const std::string tag = std::string(encrypt ? "sign+encrypt/" : "sign/") + std::to_string(size);
      Bytes layer_token;
      protect(w.alice, service_of(encrypt), VELD_SIGN_DEFAULT, VELD_ENC_AES256, w.to_bob.info, data, layer_token);
      const Bytes plain_token = plain_protect(w, data, encrypt);
      // Wraps an operation without running it. The operation is copied into the closure, while
      // options is held by reference and so must outlive runs.run().
      auto timed = [&options](std::function<bool()> op) {
        return [op, &options] { return tsxr_bench::time_per_call(op, options.budget); };
      };
      // Data and tokens are captured by value, because the loop's variables are gone by the time
      // the cases run. Only w is a reference, to an object that lasts as long as the process.
      runs.add("layer protect " + tag, timed([&w, data, encrypt] {
                 Bytes token;
                 return protect(w.alice, service_of(encrypt), VELD_SIGN_DEFAULT, VELD_ENC_AES256, w.to_bob.info, data,
                                token)
                            .major == 0;
               }));
      runs.add("plain protect " + tag, timed([&w, data, encrypt] { return !plain_protect(w, data, encrypt).empty(); }));
      // The recovered length must equal the original size for the call to count as a success.
      runs.add("layer unprotect " + tag,
               timed([&w, layer_token, size] { return unprotect(w.bob, layer_token).data.size() == size; }));
      runs.add("plain unprotect " + tag, timed([&w, plain_token, size, encrypt] {
                 return plain_unprotect(w, plain_token, encrypt).size() == size;
               }));
      // The names must match those given to runs.add exactly, since the ratios below look the
      // cases up by them.
      pairs.push_back({"layer protect " + tag, "plain protect " + tag});
      pairs.push_back({"layer unprotect " + tag, "plain unprotect " + tag});
    }
  }
  if (!runs.run(options.blocks)) return 1;
  std::printf("%d blocks, %lld ms per measure\n\n", options.blocks, (long long)options.budget.count());
  runs.print_figures("us per call");
  std::printf("\nLayer / plain OpenSSL over the blocks\n");
  // The ratio is formed within each block, so both sides come from the same stretch of time. 150
  // us for the layer against 100 us for plain gives 1.5; a value near 1 means the layer adds
  // little.
  for (const auto &[layer, plain] : pairs)
    tsxr_bench::print_ratio(layer, runs.per_block({layer, plain}, [](auto &t) { return t[0] / t[1]; }));
  return 0;
}

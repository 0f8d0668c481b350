// Protect and unprotect through the mechanism, beside the same CMS work done
// with plain OpenSSL calls on the same data and keys: the difference is the
// layer's own cost.
#include "../tests/idup_party.h"
#include "../tests/toolkit_fixture.h"

#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdio>

namespace trm_test {
namespace {

const std::string kBobDn = "CN=bob,OU=Test,O=Norvane,C=ZZ";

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
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7 *p7 = sk_PKCS7_value(safes, i);
        bags = OBJ_obj2nid(p7->type) == NID_pkcs7_data ? PKCS12_unpack_p7data(p7)
                                                       : PKCS12_unpack_p7encdata(p7, kPassword, -1);
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
            PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, j);
            char *name = PKCS12_get_friendlyname(bag);
            bool mine = name && label == name;
            OPENSSL_free(name);
            if (!mine) continue;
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
        X509_STORE_add_cert(store, ca);
        X509_free(ca);
    }
    static World &get() {
        static World w;
        return w;
    }
};

OM_uint32 service_of(int encrypt) { return encrypt ? IDUP_SERVICE_SIGN_AND_ENCRYPT : IDUP_SERVICE_SIGN; }

void BM_LayerProtect(benchmark::State &state) {
    World &w = World::get();
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    Bytes token;
    for (auto _ : state) {
        protect(w.alice, service_of(state.range(1)), VELD_SIGN_DEFAULT, VELD_ENC_AES256, w.to_bob.info, data, token);
        benchmark::DoNotOptimize(token.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_LayerUnprotect(benchmark::State &state) {
    World &w = World::get();
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    Bytes token;
    protect(w.alice, service_of(state.range(1)), VELD_SIGN_DEFAULT, VELD_ENC_AES256, w.to_bob.info, data, token);
    for (auto _ : state) {
        Unprotected u = unprotect(w.bob, token);
        if (u.data.size() != data.size()) state.SkipWithError("unprotect failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

Bytes der_of(CMS_ContentInfo *cms) {
    unsigned char *der = nullptr;
    int len = i2d_CMS_ContentInfo(cms, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    return out;
}

Bytes plain_protect(World &w, const std::string &data, bool encrypt) {
    BIO *in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    CMS_ContentInfo *cms = CMS_sign(w.alice_keys.cert, w.alice_keys.key, nullptr, in, CMS_BINARY | CMS_NOSMIMECAP);
    BIO_free(in);
    Bytes signed_der = der_of(cms);
    CMS_ContentInfo_free(cms);
    if (!encrypt) return signed_der;
    STACK_OF(X509) *recips = sk_X509_new_null();
    sk_X509_push(recips, w.bob_keys.cert);
    in = BIO_new_mem_buf(signed_der.data(), static_cast<int>(signed_der.size()));
    cms = CMS_encrypt(recips, in, EVP_aes_256_cbc(), CMS_BINARY);
    BIO_free(in);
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
        signed_der.assign(data, data + len);
        BIO_free(out);
        CMS_ContentInfo_free(cms);
        p = signed_der.data();
        cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signed_der.size()));
    }
    BIO *out = BIO_new(BIO_s_mem());
    CMS_verify(cms, nullptr, w.store, nullptr, out, CMS_BINARY);
    char *data = nullptr;
    long len = BIO_get_mem_data(out, &data);
    std::string result(data, static_cast<size_t>(len));
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    return result;
}

void BM_PlainProtect(benchmark::State &state) {
    World &w = World::get();
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    for (auto _ : state) benchmark::DoNotOptimize(plain_protect(w, data, state.range(1) != 0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_PlainUnprotect(benchmark::State &state) {
    World &w = World::get();
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    Bytes token = plain_protect(w, data, state.range(1) != 0);
    for (auto _ : state) {
        if (plain_unprotect(w, token, state.range(1) != 0).size() != data.size()) state.SkipWithError("failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Sizes 1 KiB, 64 KiB, 1 MiB; second argument 0 = sign, 1 = sign and encrypt.
void sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"bytes", "encrypt"});
    for (int encrypt : {0, 1})
        for (int size : {1 << 10, 64 << 10, 1 << 20}) b->Args({size, encrypt});
}

BENCHMARK(BM_LayerProtect)->Apply(sizes);
BENCHMARK(BM_PlainProtect)->Apply(sizes);
BENCHMARK(BM_LayerUnprotect)->Apply(sizes);
BENCHMARK(BM_PlainUnprotect)->Apply(sizes);

}  // namespace
}  // namespace trm_test

BENCHMARK_MAIN();

/*
 * Makes a two-certificate chain in memory and writes it out as PEM. TestCa::make creates a
 * self-signed authority, then a server certificate signed with the authority's key; that key is
 * never written and is gone when make returns. Key and Cert own the OpenSSL objects, so they are
 * freed even when check throws.
 */
#include "support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace varnok::test {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key new_key() {
  Key k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key");
  return k;
}

// The context gives OpenSSL the subject's public key for the "hash" value, so the key must be set
// on cert beforehand. X509_add_ext stores a copy, which is why ext is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  X509_EXTENSION_free(ext);
}

// A certificate for key named cn, signed by issuer_key (itself when issuer is null).
Cert new_cert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  X509* x = cert.get();
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Starting an hour back tolerates a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // A self-signed certificate takes its own subject as issuer, so the subject must be filled in by
  // now.
  X509* signer = issuer ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  if (!issuer) {
    add_extension(x, x, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients that connect by IP address match it against this entry, not against the CN.
    add_extension(x, signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(x, signer, NID_ext_key_usage, "serverAuth");
  }
  add_extension(x, signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all fields and extensions above.
  check(X509_sign(x, issuer_key, EVP_sha256()) > 0, "signature");
  return cert;
}

template <class Write>
void write_pem(const std::filesystem::path& file, Write write) {
  FILE* f = std::fopen(file.c_str(), "w");
  check(f != nullptr, "file");
  const bool ok = write(f);
  // fclose runs first, so the file is closed even after a failed write, and errors from flushing
  // count too.
  check(std::fclose(f) == 0 && ok, "file");
}

}  // namespace

TestCa TestCa::make(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  TestCa out{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const Key ca_key = new_key();
  const Cert ca = new_cert(ca_key.get(), "Varnok test CA", 1, nullptr, ca_key.get());
  const Key key = new_key();
  // Serial 2 keeps it distinct from the authority's own certificate, as both have the same issuer.
  const Cert cert = new_cert(key.get(), "127.0.0.1", 2, ca.get(), ca_key.get());
  write_pem(out.ca_file, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
  write_pem(out.cert_file, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
  write_pem(out.key_file, [&](FILE* f) {
    // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  return out;
}

}  // namespace varnok::test

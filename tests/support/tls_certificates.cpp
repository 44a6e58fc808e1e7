#include "tests/support/tls_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace cheyuan::testing {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestCertificates: ") + what);
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Check(key != nullptr, "key generation failed");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Binds the signer and subject certificates into the context that each extension's value
    // string is evaluated against.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for subject cn with key, signed by issuerKey (issuer == nullptr: self-signed).
CertPtr MakeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                 long serial) {
    CertPtr cert(X509_new(), X509_free);
    // Version value 2 means X.509 v3, which is required for the extensions added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts an hour back (-3600 s) so a slightly lagging clock still accepts it, and
    // ends seven days ahead (7*24*3600 = 604800 s).
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // Without an issuer the subject name doubles as the issuer name, making the certificate
    // self-signed; callers then pass the certificate's own key as issuerKey.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509* signer = issuer ? issuer : cert.get();
    if (ca) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // X509_sign returns the signature length, so only a positive result counts as success.
    Check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing failed");
    return cert;
}

void WritePem(const std::string& file, X509* first, X509* second) {
    std::unique_ptr<FILE, decltype(&fclose)> f(std::fopen(file.c_str(), "w"), fclose);
    Check(f != nullptr, "cannot write a certificate file");
    Check(PEM_write_X509(f.get(), first) == 1, "PEM write");
    // With a second certificate the file holds the leaf followed by the CA, forming a chain a
    // server can present.
    if (second) Check(PEM_write_X509(f.get(), second) == 1, "PEM write");
}

void WriteKey(const std::string& file, EVP_PKEY* key) {
    std::unique_ptr<FILE, decltype(&fclose)> f(std::fopen(file.c_str(), "w"), fclose);
    Check(f != nullptr, "cannot write a key file");
    Check(PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key write");
}

}  // namespace

TestCertificates::TestCertificates() {
    KeyPtr caKey = NewKey(), leafKey = NewKey(), selfKey = NewKey();
    CertPtr ca = MakeCert("Cheyuan Test CA", caKey.get(), nullptr, caKey.get(), true, 1);
    CertPtr leaf = MakeCert("127.0.0.1", leafKey.get(), ca.get(), caKey.get(), false, 2);
    CertPtr self = MakeCert("127.0.0.1", selfKey.get(), nullptr, selfKey.get(), false, 3);

    caCert_ = dir_.file("ca.pem");
    leafCert_ = dir_.file("leaf.pem");
    leafKey_ = dir_.file("leaf.key");
    selfCert_ = dir_.file("self.pem");
    selfKey_ = dir_.file("self.key");
    WritePem(caCert_, ca.get(), nullptr);
    WritePem(leafCert_, leaf.get(), ca.get());
    WriteKey(leafKey_, leafKey.get());
    WritePem(selfCert_, self.get(), nullptr);
    WriteKey(selfKey_, selfKey.get());
}

}  // namespace cheyuan::testing

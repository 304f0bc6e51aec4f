/*
 * Makes throwaway TLS material with OpenSSL while a test runs: P-256 keys, certificates built and
 * signed by one helper, and PEM files written by another. MakeLoopbackTls makes an authority
 * certificate first, then a server certificate that names that authority as issuer and is signed
 * with its key. MakeSelfSignedTls signs a single server certificate with its own key. Keys and
 * certificates sit in unique_ptrs with OpenSSL's free functions, so every early return releases
 * them. Any failure adds a non-fatal gtest failure and returns an empty TLoopbackTls.
 */
#include "tests/support/TestTls.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace vex::test {

namespace {

// Deleters that let unique_ptr release OpenSSL objects through their own free functions.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// A certificate for `key` named `commonName`, signed by `signerKey` as `issuer` (itself when null).
CertPtr MakeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* signerKey,
                        const std::vector<std::pair<int, const char*>>& extensions) {
    CertPtr cert(X509_new());
    X509* x = cert.get();
    // Version value 2 means X.509 v3, which extensions need. The start time is an hour back, so a
    // clock slightly behind still accepts the certificate, and it lasts 24 hours. The && chain
    // stops at the first failing call.
    bool ok = x != nullptr && X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), serial) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600) != nullptr && X509_set_pubkey(x, key) == 1;
    // The subject name is fetched only after earlier success; otherwise the short-circuit below
    // never uses the null.
    X509_NAME* name = ok ? X509_get_subject_name(x) : nullptr;
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                                          -1, -1, 0) == 1;
    // With no issuer the certificate names itself as issuer, which makes it self-signed.
    ok = ok && X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context gives the issuer and subject certificates, so "hash" and "keyid:always" can
    // compute key identifiers; a root uses itself as issuer.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        if (!ok) break;
        // Each extension is parsed from its text form, such as "critical,CA:TRUE". X509_add_ext
        // stores a copy, so the parsed one is freed on every pass.
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        ok = e != nullptr && X509_add_ext(x, e, -1) == 1;
        X509_EXTENSION_free(e);
    }
    ok = ok && X509_sign(x, signerKey, EVP_sha256()) > 0;
    // Any failed step yields a null pointer, which callers test before using the certificate.
    if (!ok) cert.reset();
    return cert;
}

// Writes the certificate when `cert` is given, otherwise the private key without encryption. The
// result of fclose counts too, since a buffered write can fail only there.
bool WritePem(const std::string& file, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                                    : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// The authority comes first because the server certificate takes its issuer name and authority key
// identifier from it.
TLoopbackTls MakeLoopbackTls(const std::string& folder) {
    KeyPtr caKey(EVP_EC_gen("P-256"));
    KeyPtr serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        ADD_FAILURE() << "OpenSSL made no key";
        return {};
    }
    CertPtr ca = MakeCertificate(caKey.get(), "VeX test authority", 1, nullptr, caKey.get(),
                                 {{NID_basic_constraints, "critical,CA:TRUE"},
                                  {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                  {NID_subject_key_identifier, "hash"}});
    // The server certificate is made only when the authority exists. The IP subject alternative
    // name lets a client's address check pass for 127.0.0.1.
    CertPtr server = ca ? MakeCertificate(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(),
                                          {{NID_basic_constraints, "critical,CA:FALSE"},
                                           {NID_key_usage, "critical,digitalSignature"},
                                           {NID_ext_key_usage, "serverAuth"},
                                           {NID_subject_alt_name, "IP:127.0.0.1"},
                                           {NID_authority_key_identifier, "keyid:always"}})
                        : nullptr;
    // On any failure below, the function returns {}, so callers see empty paths, not these.
    TLoopbackTls tls{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    if (!server || !WritePem(tls.CaFile, ca.get(), nullptr) || !WritePem(tls.CertFile, server.get(), nullptr) ||
        !WritePem(tls.KeyFile, nullptr, serverKey.get())) {
        ADD_FAILURE() << "cannot make the loopback certificates in " << folder;
        return {};
    }
    return tls;
}

TLoopbackTls MakeSelfSignedTls(const std::string& folder) {
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert = key ? MakeCertificate(key.get(), "127.0.0.1", 1, nullptr, key.get(),
                                         {{NID_basic_constraints, "critical,CA:FALSE"},
                                          {NID_key_usage, "critical,digitalSignature"},
                                          {NID_ext_key_usage, "serverAuth"},
                                          {NID_subject_alt_name, "IP:127.0.0.1"}})
                       : nullptr;
    // CaFile and CertFile name the same file, so a client can trust the certificate itself.
    TLoopbackTls tls{folder + "/self.pem", folder + "/self.pem", folder + "/self.key"};
    if (!cert || !WritePem(tls.CertFile, cert.get(), nullptr) || !WritePem(tls.KeyFile, nullptr, key.get())) {
        ADD_FAILURE() << "cannot make the self-signed certificate in " << folder;
        return {};
    }
    return tls;
}

}  // namespace vex::test

#pragma once
// Certificates for https on loopback, made when a test runs: a certificate authority of its own
// and a server certificate for 127.0.0.1 signed by it (P-256 keys, SHA-256, valid for a day).
// The viewer trusts the authority only through platform::SetLoopbackTrustFile.

#include <string>

namespace vex::test {

struct TLoopbackTls {
    std::string CaFile;    // the authority's certificate (PEM)
    std::string CertFile;  // the server's certificate (PEM), subject alternative name IP 127.0.0.1
    std::string KeyFile;   // the server's private key (PEM)
};

// Writes "ca.pem", "server.pem" and "server.key" into `folder`; fails the test (empty paths) when
// OpenSSL cannot make them.
TLoopbackTls MakeLoopbackTls(const std::string& folder);

// A server certificate for 127.0.0.1 signed by its own key, as a server set up without an
// authority has one: "self.pem" and "self.key" in `folder` (CaFile names the certificate itself).
TLoopbackTls MakeSelfSignedTls(const std::string& folder);

}  // namespace vex::test

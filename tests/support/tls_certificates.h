#pragma once
// Throw-away TLS identities for the loopback servers, written as PEM files into a temp
// folder: a test CA with a leaf certificate for 127.0.0.1 signed by it, and a self-signed
// certificate for 127.0.0.1 that no one trusts.
#include <string>

#include "tests/support/loopback_server.h"
#include "tests/support/test_env.h"

namespace cheyuan::testing {

class TestCertificates {
public:
    TestCertificates();  // generates everything (EC P-256 keys; fast)

    const std::string& caFile() const { return caCert_; }          // trust this CA
    TlsIdentity signedByCa() const { return {leafCert_, leafKey_}; }  // chain: leaf + CA
    TlsIdentity selfSigned() const { return {selfCert_, selfKey_}; }

private:
    TempDir dir_;
    std::string caCert_, leafCert_, leafKey_, selfCert_, selfKey_;
};

}  // namespace cheyuan::testing

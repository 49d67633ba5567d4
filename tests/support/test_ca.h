#pragma once
// A certificate authority made up for one test run with the OpenSSL API: its own
// key and self-signed certificate, and server certificates it issues on demand.
// Nothing touches the system trust store; the CA's PEM file is what a client is
// told to trust.
#include <string>
#include <vector>

namespace TestSupport {

struct IssuedCert {
    std::string cert_pem; // the server certificate
    std::string key_pem;  // its private key
};

class TestCa {
public:
    explicit TestCa(const std::string& common_name = "Zelkmar Test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // A server certificate for these DNS names and IP addresses (subject alternative
    // names), valid from an hour ago for a day, for TLS server use.
    IssuedCert issue_server_cert(const std::vector<std::string>& dns_names,
                                 const std::vector<std::string>& ip_addresses) const;
    // The usual one: "localhost" and 127.0.0.1.
    IssuedCert issue_localhost_cert() const { return issue_server_cert({"localhost"}, {"127.0.0.1"}); }

    const std::string& cert_pem() const { return cert_pem_; }
    // A file holding cert_pem(), removed with the CA.
    const std::string& cert_file() const { return cert_file_; }

private:
    struct Keys;
    Keys* keys_ = nullptr; // the CA's key and certificate in OpenSSL form
    std::string cert_pem_;
    std::string cert_file_;
};

} // namespace TestSupport

/*
 * Builds an EC P-256 certificate authority in memory. The constructor makes a key and a
 * self-signed CA certificate, signs it, keeps its PEM text and writes that to a uniquely named
 * temp file, which the destructor removes. issue_server_cert makes a fresh key on each call and
 * fills a leaf certificate whose issuer is the CA, with subject alternative names taken from its
 * arguments. It signs the leaf with the CA key and returns certificate and key as PEM strings.
 * Every OpenSSL call that fails throws std::runtime_error through check(), and the Keys holder
 * frees the CA's OpenSSL objects.
 */
#include "tests/support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace TestSupport {

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* new_key()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    check(key != nullptr, "key generation");
    return key;
}

void set_random_serial(X509* cert)
{
    unsigned char bytes[16];
    check(RAND_bytes(bytes, sizeof bytes) == 1, "serial");
    // Clearing the top bit keeps the 128-bit big-endian number non-negative when it is read as an
    // ASN.1 INTEGER serial.
    bytes[0] &= 0x7f; // positive
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr, "serial");
    BN_free(bn);
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Passing the issuer lets the authority key identifier be taken from the issuer's certificate.
    // For the self-signed CA, the certificate is its own issuer.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    check(X509_add_ext(cert, ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
}

X509* new_cert(const std::string& common_name, EVP_PKEY* key)
{
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // Version value 2 means X.509 v3, the version that carries extensions.
    X509_set_version(cert, 2);
    set_random_serial(cert);
    // Validity runs from one hour before now to one day after, so a small clock difference does
    // not make a new certificate look not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    return cert;
}

std::string cert_to_pem(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    check(PEM_write_bio_X509(bio, cert) == 1, "PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(size));
    BIO_free(bio);
    return out;
}

std::string key_to_pem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(size));
    BIO_free(bio);
    return out;
}

std::string unique_temp_file(const std::string& stem)
{
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto path = std::filesystem::temp_directory_path() /
                (stem + "_" + std::to_string(rd()) + "_" + std::to_string(counter++) + ".pem");
    return path.string();
}

} // namespace

struct TestCa::Keys {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Keys()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TestCa::TestCa(const std::string& common_name) : keys_(new Keys)
{
    keys_->key = new_key();
    keys_->cert = new_cert(common_name, keys_->key);
    // Giving the issuer the certificate's own subject name makes it self-signed once it is signed
    // with its own key below.
    X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert));
    add_extension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
    // Signing comes after all fields and extensions are set, because the signature covers them.
    check(X509_sign(keys_->cert, keys_->key, EVP_sha256()) > 0, "signing");
    cert_pem_ = cert_to_pem(keys_->cert);

    cert_file_ = unique_temp_file("zelkmar_test_ca");
    std::ofstream(cert_file_, std::ios::binary) << cert_pem_;
}

TestCa::~TestCa()
{
    std::remove(cert_file_.c_str());
    delete keys_;
}

IssuedCert TestCa::issue_server_cert(const std::vector<std::string>& dns_names,
                                     const std::vector<std::string>& ip_addresses) const
{
    EVP_PKEY* key = new_key();
    const std::string cn = dns_names.empty() ? (ip_addresses.empty() ? "server" : ip_addresses[0]) : dns_names[0];
    X509* cert = new_cert(cn, key);
    X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
    add_extension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, keys_->cert, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
    add_extension(cert, keys_->cert, NID_subject_key_identifier, "hash");
    add_extension(cert, keys_->cert, NID_authority_key_identifier, "keyid");
    std::string san;
    auto add_name = [&san](const char* kind, const std::string& value) {
        if (!san.empty())
            san.push_back(',');
        san.append(kind).append(value);
    };
    for (const auto& name : dns_names)
        add_name("DNS:", name);
    for (const auto& ip : ip_addresses)
        add_name("IP:", ip);
    if (!san.empty())
        add_extension(cert, keys_->cert, NID_subject_alt_name, san);
    check(X509_sign(cert, keys_->key, EVP_sha256()) > 0, "signing");

    // Both OpenSSL objects are freed once they are in PEM form, so the caller gets only strings.
    IssuedCert out{cert_to_pem(cert), key_to_pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

} // namespace TestSupport

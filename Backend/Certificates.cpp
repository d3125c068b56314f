// Makes the local CA and the loopback server certificate with OpenSSL, stored as PEM files.
#include "Backend/Certificates.h"

#include "Platform/Files/FileProtection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tavrin {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("certificate creation failed: ") + what);
}

KeyPtr generateKey()
{
    // loadOrCreate reads the server key back as QSsl::Ec, so a different kind of key here needs a
    // change there too.
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        fail("key generation");
    return key;
}

KeyPtr readKey(const QByteArray& pem)
{
    // The BIO reads straight from the array's memory without copying, so the PEM bytes must
    // outlive it.
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        fail("reading the CA key");
    return key;
}

CertPtr readCertificate(const QByteArray& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        fail("reading the CA certificate");
    return cert;
}

QByteArray keyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so the key is written as plain PEM and access to the file
    // is what guards it.
    if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
        fail("writing a key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The pointer leads into the BIO's own buffer, which is freed on return, so the bytes are
    // copied out here.
    return QByteArray(data, int(size));
}

QByteArray certificatePem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(bio.get(), cert))
        fail("writing a certificate");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context lets an extension's text refer to the certificates: "hash" is computed from the
    // subject's public key, so that key must be set before this is called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!extension)
        fail("extension");
    // X509_add_ext stores a copy, so the original still has to be freed here.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// With a null issuer and issuerKey the certificate is self-signed. Pass both or neither: with just
// one, the issuer name and the signature would belong to different parties.
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long days, bool ca)
{
    CertPtr cert(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // DER integers are signed. Clearing the top bit, so that 0xff becomes 0x7f, keeps the serial
    // positive within its 16 bytes.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Validity starts an hour in the past, so a clock running slightly behind does not reject a
    // new certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400L);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tavrin-cloud"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate is its own signer, so its subject must be filled in before the
    // issuer name is copied from it.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        // A path length of 0 lets this CA sign server certificates but no further CA below it.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients compare the host they connect to with this list, so a new address or name for
        // the server has to be added here.
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers every field and extension set above.
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()))
        fail("signing");
    return cert;
}

QSslCertificate loadCertificate(const QString& path)
{
    const auto list = QSslCertificate::fromPath(path, QSsl::Pem);
    if (list.isEmpty())
        throw std::runtime_error("cannot read certificate " + path.toStdString());
    return list.first();
}

// The same four names serve the staging folder and the final one, so renaming the folder is enough
// to publish them.
struct Paths {
    explicit Paths(const QDir& dir)
        : ca(dir.filePath(QStringLiteral("ca.pem")))
        , caKey(dir.filePath(QStringLiteral("ca-key.pem")))
        , server(dir.filePath(QStringLiteral("server.pem")))
        , serverKey(dir.filePath(QStringLiteral("server-key.pem")))
    {
    }
    QString ca, caKey, server, serverKey;
};

// A server certificate to keep: readable, made for its key, signed by this CA and not expired.
bool serverPairUsable(const Paths& paths, X509* ca)
{
    if (!FileProtection::exists(paths.server) || !FileProtection::exists(paths.serverKey))
        return false;
    try {
        const QByteArray certificateText = FileProtection::readAll(paths.server);
        const QByteArray keyText = FileProtection::readAll(paths.serverKey);
        BioPtr certificateBio(BIO_new_mem_buf(certificateText.constData(), int(certificateText.size())));
        CertPtr certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
        BioPtr keyBio(BIO_new_mem_buf(keyText.constData(), int(keyText.size())));
        KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        // The null checks come first because the later calls need both objects.
        // X509_cmp_current_time gives a positive value for a date still ahead and 0 on error, so
        // an unreadable expiry also makes the pair unusable.
        return certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1
            && X509_verify(certificate.get(), X509_get0_pubkey(ca)) == 1
            && X509_cmp_current_time(X509_get0_notAfter(certificate.get())) > 0;
    } catch (const FileError&) {
        // An unreadable file is treated like a missing one, and the caller makes a new pair.
        return false;
    }
}

void writeServerPair(const Paths& paths, X509* ca, EVP_PKEY* caKey)
{
    // Renewal makes a new key as well, so an old server key is not carried over into the next
    // certificate.
    KeyPtr key = generateKey();
    CertPtr cert = makeCertificate(key.get(), "127.0.0.1", ca, caKey, 825, false);
    // Key first: a crash between the two leaves a pair that fails the check above and is made again.
    FileProtection::writeAtomically(paths.serverKey, keyPem(key.get()));
    FileProtection::writeAtomically(paths.server, certificatePem(cert.get()));
}

// Makes all four files in a private folder beside `tlsPath` and renames it into place, so no
// process ever sees a CA without the server certificate it signed.
void createAll(const QString& dataDirectory, const QString& tlsPath)
{
    // Staging inside the data directory keeps both folders on one file system, which rename needs.
    // The prefix must match the pattern loadOrCreate uses to clear leftovers. If anything below
    // throws, QTemporaryDir deletes the folder.
    QTemporaryDir staging(QDir(dataDirectory).filePath(QStringLiteral("tls.new-XXXXXX")));
    if (!staging.isValid())
        throw std::runtime_error("cannot make a folder for the certificates in " + dataDirectory.toStdString());
    FileProtection::ensureDirectory(staging.path());
    const Paths paths{QDir(staging.path())};
    KeyPtr caKey = generateKey();
    CertPtr caCert = makeCertificate(caKey.get(), "tavrin-cloud local CA", nullptr, nullptr, 3650, true);
    FileProtection::writeAtomically(paths.caKey, keyPem(caKey.get()));
    FileProtection::writeAtomically(paths.ca, certificatePem(caCert.get()));
    writeServerPair(paths, caCert.get(), caKey.get());
    // What an interrupted start left behind holds no CA: nothing in it is worth keeping.
    if (QFileInfo::exists(tlsPath) && !QDir(tlsPath).removeRecursively())
        throw std::runtime_error("cannot replace the incomplete " + tlsPath.toStdString());
    // rename can replace a folder only if it is empty, which is why the old one is removed first.
    if (::rename(QFile::encodeName(staging.path()).constData(), QFile::encodeName(tlsPath).constData()) != 0)
        throw std::runtime_error("cannot move the certificates into " + tlsPath.toStdString() + ": " + std::strerror(errno));
    staging.setAutoRemove(false);
}

} // namespace

Certificates Certificates::loadOrCreate(const QString& dataDirectory)
{
    const QDir dir(QDir(dataDirectory).filePath(QStringLiteral("tls")));
    const Paths paths{dir};
    // Folders of starts that were killed while making the certificates.
    const QDir data(dataDirectory);
    // This is where the caller's lock matters: without it, the folder another process is still
    // filling could be deleted.
    for (const QString& leftover : data.entryList({QStringLiteral("tls.new-*")}, QDir::Dirs | QDir::Hidden))
        QDir(data.filePath(leftover)).removeRecursively();
    // Either file missing means starting over, since a CA certificate without its key cannot sign
    // a server certificate.
    if (!FileProtection::exists(paths.ca) || !FileProtection::exists(paths.caKey))
        createAll(dataDirectory, dir.path());
    FileProtection::ensureDirectory(dir.path());

    const KeyPtr caKey = readKey(FileProtection::readAll(paths.caKey));
    const CertPtr caCert = readCertificate(FileProtection::readAll(paths.ca));
    // Clients already trust this CA: a key that does not match it is not replaced behind their back.
    if (X509_check_private_key(caCert.get(), caKey.get()) != 1)
        throw std::runtime_error("the CA key " + paths.caKey.toStdString() + " does not belong to " + paths.ca.toStdString()
                                 + "; remove " + dir.path().toStdString() + " to make a new CA");
    // The pair is judged against the CA just verified and signed by it if remade, so clients keep
    // the CA file they already have.
    if (!serverPairUsable(paths, caCert.get()))
        writeServerPair(paths, caCert.get(), caKey.get());
    // The CA certificate is public: clients read it.
    QFile::setPermissions(paths.ca, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                              | QFileDevice::ReadOther);

    Certificates result;
    result.caFile_ = paths.ca;
    result.serverCertificateFile_ = paths.server;
    result.ca_ = loadCertificate(paths.ca);
    result.server_ = loadCertificate(paths.server);
    // QSslKey reports a wrong algorithm or bad PEM as a null key instead of throwing, hence the
    // check that follows.
    result.serverKey_ = QSslKey(FileProtection::readAll(paths.serverKey), QSsl::Ec, QSsl::Pem);
    if (result.serverKey_.isNull())
        throw std::runtime_error("cannot read the server key");
    return result;
}

QSslConfiguration Certificates::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The server's own certificate must come first, as the private key belongs to it; the CA
    // follows as the rest of the chain.
    configuration.setLocalCertificateChain({server_, ca_});
    configuration.setPrivateKey(serverKey_);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients are not asked for a certificate; the REST routes identify callers by token or cookie
    // instead.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace tavrin

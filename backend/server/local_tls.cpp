/*
 * Makes a small certificate chain with OpenSSL: a self-signed authority and a server certificate
 * signed by it, each with its own P-256 key. Each certificate is built in the same order: the
 * basic fields, the issuer name, the extensions, then the signature, which covers all that came
 * before. The results are encoded as PEM in memory and written to the data directory's tls folder,
 * and the caller gets paths, not contents. Later calls find the files and return the same paths.
 * An OpenSSL object is held by a unique_ptr, so a throw on the way frees what was made.
 */
#include "backend/server/local_tls.h"

#include "backend/server/server_secrets.h"
#include "core/base/errors.h"

#include <QDir>
#include <QFile>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace marvola::server {

namespace {

// The free function is part of the type, so these pointers carry no extra state. It must return
// void, which is why the BIO alias uses BIO_free_all and not BIO_free, which returns an int.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

[[noreturn]] void fail(const char *what)
{
    throw StateError(QStringLiteral("Cannot make the local certificate: %1").arg(QLatin1String(what)));
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        fail("no key");
    return key;
}

void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    // The context tells OpenSSL which two certificates a value refers to: "hash" is computed from
    // the subject's public key, and "keyid" is copied from the issuer's key identifier. Both must
    // therefore be in place before the extension that needs them is added.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        fail("bad extension");
    // The certificate takes a copy, appended at the end (-1), so the extension made here is still
    // ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Gives back an unfinished certificate: the caller must still set the issuer, add extensions and
// sign it.
Certificate newCertificate(EVP_PKEY *key, const char *commonName, long days, long serial)
{
    Certificate certificate(X509_new());
    if (!certificate)
        fail("no certificate");
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from an hour ago, so that a client whose clock runs a little behind does not see a
    // certificate from the future.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), days * 24 * 60 * 60);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Marvola local server"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    return certificate;
}

QByteArray pem(int (*write)(BIO *, void *), void *object)
{
    // The memory BIO owns the encoded bytes, so they are copied into the QByteArray before it is
    // freed on return.
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get(), object))
        fail("cannot encode");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

QByteArray certificatePem(X509 *certificate)
{
    // A lambda without captures converts to the plain function pointer that pem takes; the void
    // pointer carries the object.
    return pem([](BIO *bio, void *c) { return PEM_write_bio_X509(bio, static_cast<X509 *>(c)); }, certificate);
}

QByteArray keyPem(EVP_PKEY *key)
{
    return pem([](BIO *bio, void *k) {
        // No cipher and no passphrase: the key is stored unencrypted, so the server can start
        // unattended.
        return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY *>(k), nullptr, nullptr, 0, nullptr, nullptr);
    }, key);
}

} // namespace

TlsFiles ensureLocalCertificate(const QString &dataDirectory)
{
    const QDir dir(dataDirectory);
    TlsFiles files{dir.filePath(QStringLiteral("tls/server.pem")), dir.filePath(QStringLiteral("tls/server-key.pem")),
                   dir.filePath(QStringLiteral("tls/ca.pem"))};
    // All three must exist; if one is gone the whole set is made anew, with a new authority that
    // clients have to trust again.
    if (QFile::exists(files.certificate) && QFile::exists(files.privateKey) && QFile::exists(files.authority))
        return files;
    if (!QDir().mkpath(dir.filePath(QStringLiteral("tls"))))
        fail("cannot create the tls folder");

    // The authority: signs the server's certificate and nothing else.
    Key authorityKey = newKey();
    Certificate authority = newCertificate(authorityKey.get(), "Marvola local certificate authority", 3650, 1);
    // Issuer and subject are the same name, which makes this the self-signed root.
    X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
    // A path length of 0 lets this authority sign server certificates but no further authority
    // below it.
    addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    if (!X509_sign(authority.get(), authorityKey.get(), EVP_sha256()))
        fail("cannot sign the authority");

    // The server: 127.0.0.1 and localhost, within the 825 days clients accept.
    Key serverKey = newKey();
    Certificate server = newCertificate(serverKey.get(), "localhost", 825, 2);
    X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get()));
    addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
    // Clients match the host against this list. "IP:::1" is the prefix "IP:" followed by the IPv6
    // address ::1.
    addExtension(server.get(), authority.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    // Needs the authority's subject key identifier, added above; "always" makes a missing one an
    // error.
    addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
    if (!X509_sign(server.get(), authorityKey.get(), EVP_sha256()))
        fail("cannot sign the server certificate");

    // The authority's certificate is written last and is one of the files looked for at the start,
    // so a first run cut short before it is repeated in full the next time.
    writePrivateFile(dir.filePath(QStringLiteral("tls/ca-key.pem")), keyPem(authorityKey.get()));
    writePrivateFile(files.privateKey, keyPem(serverKey.get()));
    writePrivateFile(files.certificate, certificatePem(server.get()));
    writePrivateFile(files.authority, certificatePem(authority.get()));
    return files;
}

} // namespace marvola::server

/*
 * Checks Ed25519 signatures and computes SHA-256 digests through OpenSSL's EVP interface. A public
 * key passes the length and small-order tests before verifyEd25519 hands it to OpenSSL, while both
 * digest functions feed a context and leave the last step to finishHex. Failure is reported as
 * false by the checks and as an empty array by the digests. The OpenSSL objects live in
 * unique_ptrs with their own deleters, so the early returns free them, and no state is kept
 * between calls.
 */
#include "UpdateCrypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include <unistd.h>

namespace Kx::App {

namespace UpdateCrypto {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Ends the digest in ctx, which takes no more data afterwards unless it is initialised again. For
// SHA-256, length comes back as 32, which gives 64 hexadecimal characters.
QByteArray finishHex(EVP_MD_CTX* ctx)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex().toUpper();
}

// The y coordinates (little-endian, sign bit cleared) of the points whose
// order divides 8: 0 (order 4), 1 (the neutral point), p - 1 (order 2), the
// two of order 8, and p and p + 1, which encode 0 and 1 again. The order-4
// and order-8 points come in pairs told apart by the sign bit only, so with
// it masked these seven cover all eight points and their non-canonical forms.
constexpr unsigned char kSmallOrderY[][32] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
};

} // namespace

bool isUsablePublicKey(const QByteArray& publicKey)
{
    // Must come first: the copy below reads exactly 32 bytes whatever the array holds.
    if (publicKey.size() != kPublicKeyBytes)
        return false;
    unsigned char y[kPublicKeyBytes];
    std::memcpy(y, publicKey.constData(), sizeof y);
    // The top bit is the sign of x, not part of y. A key ending in 0xff is thus compared as ending
    // in 0x7f, and one table row serves both signs.
    y[kPublicKeyBytes - 1] &= 0x7f;
    return std::none_of(std::begin(kSmallOrderY), std::end(kSmallOrderY),
                        [&y](const unsigned char(&weak)[32]) { return std::memcmp(y, weak, sizeof y) == 0; });
}

bool verifyEd25519(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    if (signature.size() != kSignatureBytes || !isUsablePublicKey(publicKey))
        return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
        static_cast<size_t>(publicKey.size())));
    if (!key)
        return false;
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 brings its own hashing, so the digest type has to be null here. The verification
    // below answers 1 for a match, 0 for a mismatch and may be negative for other errors, hence
    // the comparison with 1.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 signs the whole message in one pass (no digest first).
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size()))
           == 1;
}

QByteArray sha256Hex(const QByteArray& data)
{
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate(ctx.get(), data.constData(), static_cast<size_t>(data.size())) != 1)
        return {};
    return finishHex(ctx.get());
}

// Uses pread with its own offset, so the position of fd is neither used nor moved, and the file
// must be seekable. A file of 100000 bytes typically comes as 65536, then 34464, then 0, which
// ends the loop.
QByteArray sha256HexOfFile(int fd, quint64* bytes)
{
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {};
    quint64 total = 0;
    char buffer[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        // A signal came before any data was read; the same offset is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n)) != 1)
            return {};
        offset += n;
        total += static_cast<quint64>(n);
    }
    // Set only once the end is reached: after a read error *bytes keeps the caller's old value.
    if (bytes)
        *bytes = total;
    return finishHex(ctx.get());
}

} // namespace UpdateCrypto

} // namespace Kx::App

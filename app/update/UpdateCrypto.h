#pragma once
// The checks an update must pass before anything of it is trusted: the
// update list's detached Ed25519 signature, and the SHA-256 digest of a
// package (OpenSSL libcrypto).

#include <QByteArray>

namespace Kx::App {

namespace UpdateCrypto {

inline constexpr int kPublicKeyBytes = 32;
inline constexpr int kSignatureBytes = 64;

// False for a key of another length than 32 bytes and for the encodings of
// the eight points of small order (with either sign bit, and the two
// non-canonical ones that reduce to them): with such a key, signatures made
// without any private key verify for a fair share of messages.
bool isUsablePublicKey(const QByteArray& publicKey);

// True only when `signature` (64 raw bytes) is a valid Ed25519 signature of
// `message` by `publicKey` (32 raw bytes, usable as above). Anything else is
// false.
bool verifyEd25519(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

// SHA-256 of `data` as upper-case hexadecimal.
QByteArray sha256Hex(const QByteArray& data);

// SHA-256 of what the open file `fd` holds from its start, as upper-case
// hexadecimal; *bytes (when given) is how much was read. Empty when reading
// fails.
QByteArray sha256HexOfFile(int fd, quint64* bytes = nullptr);

} // namespace UpdateCrypto

} // namespace Kx::App

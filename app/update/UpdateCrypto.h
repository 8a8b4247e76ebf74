#pragma once
// The checks an update must pass before anything of it is trusted: the
// update list's detached Ed25519 signature, and the SHA-256 digest of a
// package (OpenSSL libcrypto).

#include <QByteArray>

namespace UpdateCrypto {

inline constexpr int kPublicKeyBytes = 32;
inline constexpr int kSignatureBytes = 64;

// True only when `signature` (64 raw bytes) is a valid Ed25519 signature of
// `message` by `publicKey` (32 raw bytes). Any other length is false.
bool verifyEd25519(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

// SHA-256 of `data` as upper-case hexadecimal.
QByteArray sha256Hex(const QByteArray& data);

// SHA-256 of what the open file `fd` holds from its start, as upper-case
// hexadecimal; *bytes (when given) is how much was read. Empty when reading
// fails.
QByteArray sha256HexOfFile(int fd, quint64* bytes = nullptr);

} // namespace UpdateCrypto

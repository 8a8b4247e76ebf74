// What an update must pass before it is trusted: the list's Ed25519
// signature (signed by openssl, verified by us), SHA-256 digests, and the
// package folder and file that only this user can reach.
#include "UpdateCrypto.h"
#include "SelfUpdaterThread.h"
#include "UpdatePackageStore.h"
#include "UpdateTestSupport.h"

#include <QDir>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kx::App;

using namespace UpdateTest;

TEST(UpdateSignature, OnlyTheRightKeyOverTheExactBytesVerifies)
{
    KxTest::TempDir dir;
    Pki pki(dir.Path() / "pki");
    const QByteArray list = "<UpdateList><Product Name=\"Tandrel\"/></UpdateList>\n";
    WriteFile(dir.Path() / "updates.xml", list);
    pki.Sign(dir.Path() / "updates.xml", dir.Path() / "updates.xml.sig", "signing");
    const QByteArray signature = ReadFile<QByteArray>(dir.Path() / "updates.xml.sig");
    const QByteArray key = pki.PublicKey("signing");
    ASSERT_EQ(signature.size(), UpdateCrypto::kSignatureBytes);
    ASSERT_EQ(key.size(), UpdateCrypto::kPublicKeyBytes);

    EXPECT_TRUE(UpdateCrypto::verifyEd25519(list, signature, key));
    QByteArray flipped = signature;
    flipped[10] = char(flipped[10] ^ 0x01);
    QByteArray edited = list;
    edited.replace("Tandrel", "Tandrem");
    const struct {
        const char* name;
        QByteArray message, signature, key;
    } refused[] = {
        {"another key", list, signature, pki.PublicKey("other")},
        {"one bit of the signature", list, flipped, key},
        {"one letter of the list", edited, signature, key},
        {"a byte more of the list", list + "\n", signature, key},
        {"no signature", list, QByteArray(), key},
        {"a short signature", list, signature.left(63), key},
        {"a long signature", list, signature + "x", key},
        {"no key", list, signature, QByteArray()},
        {"a key of zeros", list, signature, QByteArray(32, '\0')},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(UpdateCrypto::verifyEd25519(r.message, r.signature, r.key)) << r.name;
}

// The eight points of small order of the Ed25519 curve, as published with
// the curve's analyses (the neutral point, the point of order 2, the two of
// order 4 and the four of order 8). With such a key a signature needs no
// private key: R a small-order point and S = 0 verify whenever k*A = -R, which
// for these keys is a matter of a few tries.
const char* const kSmallOrderKeys[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};

// OpenSSL's own verification, without our key check: the reference that a
// forged signature is one a plain verifier takes.
bool OpensslVerifies(const QByteArray& message, const QByteArray& signature, const QByteArray& key)
{
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.constData()), key.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1
                    && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                                        signature.size(), reinterpret_cast<const unsigned char*>(message.constData()),
                                        message.size())
                           == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

TEST(UpdateSignature, SmallOrderKeysAreRefusedThoughForgeriesWouldVerify)
{
    for (const char* hex : kSmallOrderKeys) {
        SCOPED_TRACE(hex);
        const QByteArray key = QByteArray::fromHex(hex);
        ASSERT_EQ(key.size(), UpdateCrypto::kPublicKeyBytes);
        EXPECT_FALSE(UpdateCrypto::isUsablePublicKey(key));
        int forged = 0;
        for (int m = 0; m < 8; ++m) {
            const QByteArray message = "<UpdateList>" + QByteArray::number(m) + "</UpdateList>";
            for (const char* r : kSmallOrderKeys) {
                const QByteArray signature = QByteArray::fromHex(r) + QByteArray(32, '\0');
                forged += OpensslVerifies(message, signature, key) ? 1 : 0;
                EXPECT_FALSE(UpdateCrypto::verifyEd25519(message, signature, key)) << "message " << m << ", R " << r;
            }
        }
        // The key is weak in fact, not only listed: a plain verifier takes
        // some of the signatures made without a private key.
        EXPECT_GT(forged, 0);
    }
    // The non-canonical forms of 0 and 1 (p and p + 1) are the same points.
    for (const char* hex : {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                            "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"})
        EXPECT_FALSE(UpdateCrypto::isUsablePublicKey(QByteArray::fromHex(hex))) << hex;

    KxTest::TempDir dir;
    Pki pki(dir.Path() / "pki");
    EXPECT_TRUE(UpdateCrypto::isUsablePublicKey(pki.PublicKey("signing")));
    EXPECT_TRUE(UpdateCrypto::isUsablePublicKey(SelfUpdaterConfig::defaults().publicKey)) << "the built-in key";
}

TEST(UpdateDigest, Sha256OfMemoryAndOfAFile)
{
    // FIPS 180-2 test vectors.
    EXPECT_EQ(UpdateCrypto::sha256Hex("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(UpdateCrypto::sha256Hex(""), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");

    KxTest::TempDir dir;
    const QByteArray big(200000, 'x'); // several read blocks
    WriteFile(dir.Path() / "f", big);
    const int fd = ::open((dir.Path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    quint64 bytes = 0;
    EXPECT_EQ(UpdateCrypto::sha256HexOfFile(fd, &bytes), UpdateCrypto::sha256Hex(big));
    EXPECT_EQ(bytes, quint64(big.size()));
    ::close(fd);
    EXPECT_TRUE(UpdateCrypto::sha256HexOfFile(-1).isEmpty());
}

class PackageStore : public ::testing::Test {
protected:
    KxTest::TempDir m_dir;
    const std::filesystem::path m_folder = m_dir.Path() / "cache" / "Tandrel";
    UpdatePackageStore m_store{Str(m_folder)};
    const QByteArray m_package = "#!/bin/sh\nexit 0\n";
    const QByteArray m_digest = UpdateCrypto::sha256Hex(m_package);
};

TEST_F(PackageStore, StoresOwnerOnlyUnderTheFixedNameAndChecksIt)
{
    ASSERT_EQ(m_store.store(m_package), Kx::KX_OK);
    EXPECT_EQ(m_store.packagePath(), Str(m_folder / UpdatePackageStore::kPackageFileName));
    struct stat folder {}, file {};
    ASSERT_EQ(::stat(m_folder.c_str(), &folder), 0);
    ASSERT_EQ(::stat((m_folder / UpdatePackageStore::kPackageFileName).c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadFile<QByteArray>(m_folder / UpdatePackageStore::kPackageFileName), m_package);

    EXPECT_EQ(m_store.check(m_package.size(), m_digest), Kx::KX_OK);
    EXPECT_EQ(m_store.check(m_package.size(), m_digest.toLower()), Kx::KX_OK);
    EXPECT_EQ(m_store.check(m_package.size() + 1, m_digest), Kx::EKX_FILE_OPENING_FAILED);
    EXPECT_EQ(m_store.check(m_package.size(), UpdateCrypto::sha256Hex("other")), Kx::EKX_FILE_OPENING_FAILED);

    // The same size with one byte changed after the download.
    QByteArray altered = m_package;
    altered[altered.size() - 2] = '1';
    WriteFile(m_folder / UpdatePackageStore::kPackageFileName, altered);
    EXPECT_EQ(m_store.check(m_package.size(), m_digest), Kx::EKX_FILE_OPENING_FAILED);

    m_store.remove();
    EXPECT_EQ(m_store.check(m_package.size(), m_digest), Kx::EKX_FILE_NOT_FOUND);
}

TEST_F(PackageStore, ALinkAtTheNameIsReplacedNeverFollowed)
{
    std::filesystem::create_directories(m_folder);
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all);
    const std::filesystem::path victim = m_dir.Path() / "victim";
    WriteFile(victim, "keep me");
    std::filesystem::create_symlink(victim, m_folder / UpdatePackageStore::kPackageFileName);
    EXPECT_EQ(m_store.check(7, UpdateCrypto::sha256Hex("keep me")), Kx::EKX_FILE_NOT_FOUND);

    ASSERT_EQ(m_store.store(m_package), Kx::KX_OK);
    EXPECT_EQ(ReadFile<QByteArray>(victim), QByteArray("keep me"));
    EXPECT_FALSE(std::filesystem::is_symlink(m_folder / UpdatePackageStore::kPackageFileName));
    EXPECT_EQ(m_store.check(m_package.size(), m_digest), Kx::KX_OK);
}

// The package folder is the application's cache folder, which Qt's own
// caches make first with the usual umask (0755): ours, so it is closed to
// others and used; a folder of somebody else, or reached through a link, or
// relative, is refused.
TEST_F(PackageStore, AFolderOthersCanEnterIsClosedToThemALinkedFolderIsRefused)
{
    const mode_t old = ::umask(022);
    ASSERT_TRUE(QDir().mkpath(Str(m_folder)));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(m_folder.c_str(), &st), 0);
    ASSERT_NE(st.st_mode & 077, 0u) << "made as Qt makes its cache folders";
    EXPECT_EQ(m_store.store(m_package), Kx::KX_OK);
    ASSERT_EQ(::stat(m_folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(m_folder.c_str(), 0750);
    EXPECT_EQ(m_store.check(static_cast<quint64>(m_package.size()), UpdateCrypto::sha256Hex(m_package)), Kx::KX_OK);
    ASSERT_EQ(::stat(m_folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::filesystem::path real = m_dir.Path() / "real";
    std::filesystem::create_directories(real);
    std::filesystem::permissions(real, std::filesystem::perms::owner_all);
    std::filesystem::create_directory_symlink(real, m_dir.Path() / "linked");
    UpdatePackageStore linked(Str(m_dir.Path() / "linked"));
    EXPECT_EQ(linked.store(m_package), Kx::EKX_FILE_OPENING_FAILED);
    EXPECT_TRUE(std::filesystem::is_empty(real));

    UpdatePackageStore relative(QStringLiteral("cache/Tandrel"));
    EXPECT_EQ(relative.store(m_package), Kx::EKX_FILE_OPENING_FAILED);
}

// Feeds bytes to the update-list reader and to the signature check. Whatever
// the bytes, nothing crashes; a chosen version is always newer than the
// installed one; the input's first 64 bytes never verify as a signature of
// the rest with a key whose private half nobody keeps.
#include "../values_strings/FuzzCheck.h"
#include "UpdateCrypto.h"
#include "UpdateList.h"

#include <QByteArray>

using namespace Kx::App;

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    qInstallMessageHandler(quiet);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString installed = QStringLiteral("1.1.280.2527");

    UpdateList::Choice choice;
    const UpdateList::Outcome outcome = UpdateList::parse(bytes, installed, "Tandrel", "Linux-x86_64", &choice);
    if (outcome == UpdateList::Outcome::Newer || outcome == UpdateList::Outcome::NoPackage)
        KX_FUZZ_CHECK(UpdateList::versionNumber(choice.newVersion) > UpdateList::versionNumber(installed));
    if (outcome == UpdateList::Outcome::Newer)
        KX_FUZZ_CHECK(choice.packageHash == choice.packageHash.toUpper());

    // Made for this target; its private half was thrown away.
    static const QByteArray key =
        QByteArray::fromHex("e6d2b27d480724057d7784b0fdcda67b029fbd56d6a9728cf5b2dd7ee837b9e6");
    KX_FUZZ_CHECK(!UpdateCrypto::verifyEd25519(bytes.mid(64), bytes.left(64), key) || bytes.size() < 64);
    return 0;
}

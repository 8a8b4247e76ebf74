// Feeds bytes to the survey's state reader. Whatever the bytes, nothing
// crashes, the counts it gives are never negative, and a state it accepts
// is written back to bytes that read as the same state.
#include "../values_strings/FuzzCheck.h"
#include "NpsState.h"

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
    QString why;
    const NpsState state = NpsState::fromBlob(bytes, &why);
    KX_FUZZ_CHECK(state.waitSessions >= 0);
    KX_FUZZ_CHECK(state.declineCount >= 0);
    if (why.isEmpty()) {
        QString again;
        KX_FUZZ_CHECK(NpsState::fromBlob(state.toBlob(), &again) == state);
        KX_FUZZ_CHECK(again.isEmpty());
    } else {
        KX_FUZZ_CHECK(state == NpsState());
    }
    return 0;
}

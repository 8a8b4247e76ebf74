// Feeds bytes to the per-device settings loader as a file's content and to
// the transfer rules' reader as their stream at versions 16 and 17. Whatever
// the bytes, nothing crashes or allocates past the input's size, and rules
// that were read are written back in a form that reads back the same: a
// second write equals the first.
#include "../values_strings/FuzzCheck.h"
#include "DeviceSettings.h"

#include <QBuffer>
#include <QDataStream>

using namespace Kx::App;

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QByteArray written(const TransferRulesContainer& rules)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_6);
    KX_FUZZ_CHECK(rules.writeTo(out));
    return bytes;
}

// Reads the container's own writing back and checks it writes the same.
void checkRewrite(const TransferRulesContainer& rules)
{
    const QByteArray first = written(rules);
    QBuffer buffer;
    buffer.setData(first);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    in.setVersion(QDataStream::Qt_4_6);
    TransferRulesContainer again;
    KX_FUZZ_CHECK(again.readFrom(in, 17));
    KX_FUZZ_CHECK(written(again) == first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    qInstallMessageHandler(quiet);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly);
    auto* settings = new DeviceSettings(QStringLiteral("fuzz"), QStringLiteral("/nonexistent"));
    if (settings->loadFrom(file))
        checkRewrite(*settings->transferRules());
    settings->dispose(true);

    for (quint32 version : {16u, 17u}) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QDataStream in(&buffer);
        in.setVersion(QDataStream::Qt_4_6);
        TransferRulesContainer rules;
        if (rules.readFrom(in, version))
            checkRewrite(rules);
    }
    return 0;
}

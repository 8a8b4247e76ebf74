#pragma once
// A resource stream of an engine object as the wrapper hands it out
// (QKxObject::getResourceStream, QKxObject::createResource): sizes, reads,
// writes, seeks, flushes and closes the engine stream, and turns its
// transfer progress into the signal onDataTransferred.
//
// Every read or write is one engine call for the amount given; a seek is
// from the start of the stream. Results are the engine stream's, recorded
// nowhere else. Without a stream (none put in, or closed) getSize gives 0
// and every other slot Kx::EKX_INVALID_POINTER.
//
// Cancel: cancel() sets a flag that the next progress callback takes: it is
// answered Kx::EKX_CANCELLED, which ends the running read or write, and
// emits nothing; the callback after it is reported again. The flag is set on
// the caller's thread and taken on the client library's notification
// thread: it is atomic.
//
// The stream is held with one reference and closed and released by the
// destructor; once the client library it came from is freed it is forgotten
// instead (its code is gone). The progress sink is cut off from this object
// and taken back from the stream before either is released.

#include "KxResStream.h"
#include "KxResStreamInt.h"
#include "KxUnknown.h"
#include "QKxNotifiers.h"

#include <QByteArray>
#include <QObject>

#include <atomic>

namespace Kx {
// Passed to the engine's read unchanged; its own streams ignore it.
enum KxReadOpType : quint32 { KxReadDefault = 0 };
} // namespace Kx

namespace Kx::App {

class QKxStreamNotifyHandlerInt;

class QKxResStream : public QObject, public QKxStreamNotifier {
    Q_OBJECT
public:
    // The time-out a flush gives the engine.
    static constexpr quint32 kFlushTimeoutMs = 10000;

    QKxResStream() = default;
    explicit QKxResStream(QObject* parent) : QObject(parent) {}
    ~QKxResStream() override;

    // The engine stream (no reference added); null when none is held or its
    // library has been freed since it was taken.
    IKxResStream* engineStream() const;
    // Lets go of the stream held so far (see reset) and gives the
    // out-parameter a new stream is stored through; the stream stored there
    // belongs to the current load of the client library.
    IKxResStream** resetForOutput();
    // Takes the sink back, closes the stream and lets go of it.
    void reset();

    // QKxStreamNotifier (the client library's notification thread).
    Kx::Result dataTransferred(quint32 operation, quint32 progress, quint64 totalSize, quint64 bytesMoved) override;

public slots:
    quint64 getSize();
    Kx::Result setSize(quint64 size);
    // `output` ends up holding exactly the bytes the stream delivered: fewer
    // than `amount` near the end, none at the end (and none after a failed
    // read). An amount beyond 2 GiB - 1 (what a QByteArray holds and one
    // engine call moves) is Kx::EKX_INVALID_PARAMETER.
    Kx::Result read(quint64 amount, QByteArray& output, Kx::KxReadOpType optype = Kx::KxReadDefault);
    // `output` has room for `amount` bytes; `amount` becomes the count read.
    // An amount beyond 4 GiB - 1 is Kx::EKX_INVALID_PARAMETER.
    Kx::Result read(quint64& amount, quint8* output, Kx::KxReadOpType optype = Kx::KxReadDefault);
    // The first `amount` bytes of `input`; more than it holds is
    // Kx::EKX_INVALID_PARAMETER and sends nothing. A stream that takes fewer
    // bytes than given answers Kx::EKX_FILE_WRITING_FAILED (a short write).
    Kx::Result write(quint64 amount, const QByteArray& input);
    Kx::Result write(quint64 amount, const quint8* input);
    Kx::Result seek(quint64 index);
    Kx::Result flush();
    // Closes the engine stream and lets go of it; the close's result.
    Kx::Result close();
    // Clears the cancel flag and gives the stream this object's progress
    // sink (made once, given on every call).
    Kx::Result enableTransferNotifications();
    // Takes the sink back and lets go of it; Kx::EKX_INVALID_POINTER without
    // a stream or without a sink.
    Kx::Result disableTransferNotifications();
    void cancel() { m_cancel.store(true); }

signals:
    void onDataTransferred(quint32 ulOperation, quint32 ulProgress, quint64 ullTotal, quint64 ullTransferred);

private:
    // Cuts the sink off from this object and lets go of it.
    void dropSink();

    CKxPtr<IKxResStream> m_stream;
    uint64_t m_load = 0;
    QKxStreamNotifyHandlerInt* m_sinkHandler = nullptr;
    CKxPtr<IKxTransferNotify> m_sink;
    std::atomic<bool> m_cancel{false};
};

} // namespace Kx::App

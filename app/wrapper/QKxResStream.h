#pragma once
// A resource stream of an engine object as the wrapper hands it out
// (QKxObject::getResourceStream, QKxObject::createResource). It holds the
// library's stream with one reference and, like a wrapper, forgets it
// instead of releasing it once the client library it came from is freed.

#include "KxResStream.h"
#include "KxUnknown.h"

#include <QObject>

class QKxResStream : public QObject {
    Q_OBJECT
public:
    QKxResStream() = default;
    ~QKxResStream() override;

    // The engine stream (no reference added); null when none is held or its
    // library has been freed since it was taken.
    IKxResStream* engineStream() const;
    // Lets go of the stream held so far (see the destructor) and gives the
    // out-parameter a new stream is stored through; the stream stored there
    // belongs to the current load of the client library.
    IKxResStream** resetForOutput();
    // Lets go of the stream held so far.
    void reset();

private:
    CKxPtr<IKxResStream> m_stream;
    uint64_t m_load = 0;
};

#pragma once
// Fetches the thumbnail pictures of the PC's videos and photo albums from
// the engine for the PC-side views. A requester asks for one picture by
// object id and blocks until it is made; the engine work runs on this
// thread with its own client session, one picture at a time, videos before
// albums. A photo album has no picture of its own: it shows the thumbnail
// of one of its first two photos.
//
// Both sides wait on conditions of the one mutex with a predicate that also
// looks at the stop and end flags, so a stop or the thread's end always
// wakes every waiter and no wake-up is missed.

#include "KxOperationsRunner.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QUuid>
#include <QWaitCondition>

namespace Kx::App {

class QKxApi;
class QKxEnumObject;
class QKxObject;

class KxLocalThumbnailReader : public QThread {
    Q_OBJECT
public:
    static constexpr int kInitAttempts = 3;
    static constexpr int kInitPauseMs = 500;
    // The refresh flags asked for when an object has no thumbnail yet, in
    // this order, and the selector of an album's photo references.
    static constexpr quint32 kRefreshFirst = 3;
    static constexpr quint32 kRefreshSecond = 4;
    static constexpr quint8 kPhotoReferences = 2;
    // At most this many photos of an album are tried.
    static constexpr int kAlbumTries = 2;
    // A thumbnail resource larger than this is not read.
    static constexpr quint64 kMaxThumbnailBytes = 32ull * 1024 * 1024;

    explicit KxLocalThumbnailReader(QObject* parent = nullptr);
    // Stops a reader still running and waits for its thread.
    ~KxLocalThumbnailReader() override;

    // Requester's thread: block until the picture is made. A null id, or a
    // reader that is not running, is stopped or gave up, gives a null image
    // at once; a picture that cannot be made is a null image.
    QImage photoAlbumThumbnail(const QUuid& albumId);
    QImage videoThumbnail(const QUuid& videoId);

    // Ends serving after the picture in work; every waiter returns.
    void stop();
    // Test seam: how the session is opened (the real QKxApi::Initialize by
    // default). Set before start().
    void setSessionHooks(KxOperationsRunner::SessionHooks hooks);
    // Whether the reader gave up serving (no session or no service).
    bool hasEnded();
    // Requests waiting to be served.
    int queuedRequests();

public slots:
    void onFinished();

protected:
    void run() override;

    // Reader thread only (virtual for tests that watch the order of work).
    virtual QImage getThumbnail(QKxEnumObject* parent, const QUuid& id);
    virtual QImage getPhotoAlbumThumbnail(QKxEnumObject* service, const QUuid& albumId);

private:
    enum class Queue { Video, Album };
    QImage request(Queue queue, const QUuid& id);
    QImage waitForImage(const QUuid& id);
    // The session, with up to kInitAttempts attempts; false once stopped.
    [[nodiscard]] bool openSession(QKxApi& api);
    bool isStopped();

    QMutex m_mutex;
    QWaitCondition m_workAvailable;
    QWaitCondition m_imageReady;
    QList<QUuid> m_photoAlbumQueue;
    QList<QUuid> m_videoQueue;
    // Served pictures by id until their requesters take them: one entry per
    // request, so two requests for one id each get a picture.
    QHash<QUuid, QList<QImage>> m_cache;
    bool m_running = true;
    bool m_ended = false;
    // The thread body has returned; cleared when it starts again.
    bool m_bodyDone = false;
    KxOperationsRunner::SessionHooks m_hooks;
};

} // namespace Kx::App

/*
 * Serves blocking picture requests from other threads with one worker that makes the engine calls.
 * request() queues an id and sleeps in waitForImage(); run() takes the id, makes the picture with
 * the mutex released, puts it in the cache under that id and wakes the waiters. Queues, cache and
 * state flags are shared under m_mutex, with one condition for new work and one for finished
 * pictures. A null picture is cached like a good one, since it is the answer its requester waits
 * for.
 */
#include "KxLocalThumbnailReader.h"

#include "KxAppUtilities.h"
#include "KxCommonOperationsAccess.h"
#include "KxObjectIds.h"

#include "QKxApi.h"
#include "QKxContainers.h"
#include "QKxEnumObject.h"
#include "QKxResStream.h"

#include <QDebug>
#include <QMutexLocker>

#include <memory>

namespace Kx::App {

namespace {

const auto Q = KxCommonAccess::qid;

QString nameOf(Kx::Result r)
{
    return resultCodeName(static_cast<uint32_t>(r));
}

} // namespace

KxLocalThumbnailReader::KxLocalThumbnailReader(QObject* parent) : QThread(parent)
{
    qDebug() << "KxLocalThumbnailReader::KxLocalThumbnailReader";
    setObjectName(QStringLiteral("KxLocalThumbnailReader"));
    m_hooks = KxOperationsRunner::SessionHooks::defaults();
    // A direct connection runs the slot on the ending thread. A queued one would need the owner's
    // event loop, which stands still while the owner itself is blocked in a request.
    connect(this, &QThread::finished, this, &KxLocalThumbnailReader::onFinished, Qt::DirectConnection);
}

KxLocalThumbnailReader::~KxLocalThumbnailReader()
{
    qDebug() << "KxLocalThumbnailReader::~KxLocalThumbnailReader";
    // An owner that did not stop the reader first would otherwise destroy a
    // running thread, which ends the process: the pass in work completes,
    // queued requests stay unserved.
    if (isRunning()) {
        stop();
        wait();
    }
}

void KxLocalThumbnailReader::setSessionHooks(KxOperationsRunner::SessionHooks hooks)
{
    m_hooks.replaceWith(std::move(hooks));
}

bool KxLocalThumbnailReader::hasEnded()
{
    QMutexLocker lock(&m_mutex);
    return m_ended;
}

int KxLocalThumbnailReader::queuedRequests()
{
    QMutexLocker lock(&m_mutex);
    // An id in work has already left its queue and is not counted.
    return static_cast<int>(m_videoQueue.size() + m_photoAlbumQueue.size());
}

QImage KxLocalThumbnailReader::photoAlbumThumbnail(const QUuid& albumId)
{
    return request(Queue::Album, albumId);
}

QImage KxLocalThumbnailReader::videoThumbnail(const QUuid& videoId)
{
    return request(Queue::Video, videoId);
}

QImage KxLocalThumbnailReader::request(Queue queue, const QUuid& id)
{
    if (id.isNull())
        return QImage();
    {
        QMutexLocker lock(&m_mutex);
        // Before the first start m_running is already true and the other flags are false, so only
        // isRunning() keeps a request from waiting for a thread that is not there. After a
        // restart, requests are turned away until run() clears m_bodyDone.
        if (!isRunning() || m_ended || !m_running || m_bodyDone)
            return QImage();
        (queue == Queue::Video ? m_videoQueue : m_photoAlbumQueue).append(id);
    }
    m_workAvailable.wakeAll();
    return waitForImage(id);
}

QImage KxLocalThumbnailReader::waitForImage(const QUuid& id)
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        // The cache is looked at before the flags, so a finished picture is handed over even when
        // a stop has come in between.
        auto it = m_cache.find(id);
        if (it != m_cache.end() && !it->isEmpty()) {
            QImage image = it->takeFirst();
            if (it->isEmpty())
                m_cache.erase(it);
            return image;
        }
        if (!m_running || m_ended || m_bodyDone)
            return QImage();
        m_imageReady.wait(&m_mutex);
    }
}

// Sets the flag and wakes both sides: the idle or pausing reader and the blocked requesters. It
// does not wait for the thread to end; an owner calls wait() for that, as the destructor does.
void KxLocalThumbnailReader::stop()
{
    qDebug() << "KxLocalThumbnailReader::stop";
    {
        QMutexLocker lock(&m_mutex);
        m_running = false;
    }
    m_workAvailable.wakeAll();
    m_imageReady.wakeAll();
}

void KxLocalThumbnailReader::onFinished()
{
    QMutexLocker lock(&m_mutex);
    m_imageReady.wakeAll();
}

// Takes the mutex itself, which is not recursive, so it must not be called with the mutex held.
bool KxLocalThumbnailReader::isStopped()
{
    QMutexLocker lock(&m_mutex);
    return !m_running;
}

bool KxLocalThumbnailReader::openSession(QKxApi& api)
{
    Kx::Result r = Kx::EKX_FAILED;
    for (int attempt = 0; attempt < kInitAttempts; ++attempt) {
        r = m_hooks.initialize ? m_hooks.initialize(api) : api.Initialize();
        if (r == Kx::KX_OK)
            break;
        // The pause ends early when the reader is stopped.
        QMutexLocker lock(&m_mutex);
        // m_running is tested under the mutex just before waiting, so a stop made during the
        // attempt is not slept through. A new request ends the pause too, as it wakes the same
        // condition.
        if (m_running)
            m_workAvailable.wait(&m_mutex, kInitPauseMs);
        if (!m_running)
            break;
    }
    // A session that opened while a stop came in counts as a failure here; run() still closes it,
    // since it goes by api.session().
    if (r == Kx::KX_OK && !isStopped())
        return true;
    qWarning() << "KxLocalThumbnailReader::run() FAILED to initialize KX:" << nameOf(r);
    return false;
}

void KxLocalThumbnailReader::run()
{
    QKxApi api;
    {
        QMutexLocker lock(&m_mutex);
        m_ended = false;
        m_bodyDone = false;
    }
    bool serve = openSession(api);
    std::unique_ptr<QKxObject> service;
    if (serve) {
        qDebug() << "KxLocalThumbnailReader::run(), KX initialized";
        QKxObject* found = nullptr;
        const Kx::Result r = api.getService(Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), &found);
        service.reset(found);
        if (r != Kx::KX_OK || !service) {
            qWarning() << "KxLocalThumbnailReader::run() FAILED to get Multimedia service:" << nameOf(r);
            serve = false;
        }
    }
    if (!serve) {
        QMutexLocker lock(&m_mutex);
        // New requests are refused from here on; those already waiting are woken at the end of
        // run().
        m_ended = true;
    }
    auto* enumerable = qobject_cast<QKxEnumObject*>(service.get());
    if (serve && enumerable) {
        QMutexLocker lock(&m_mutex);
        while (m_running) {
            if (m_videoQueue.isEmpty() && m_photoAlbumQueue.isEmpty()) {
                m_workAvailable.wait(&m_mutex);
                continue;
            }
            // Videos go first: with two videos and one album queued the album is served third, and
            // later still if more videos arrive meanwhile.
            const bool video = !m_videoQueue.isEmpty();
            const QUuid id = video ? m_videoQueue.takeFirst() : m_photoAlbumQueue.takeFirst();
            // The engine calls run unlocked, so requesters can queue ids and stop() can set its
            // flag meanwhile.
            lock.unlock();
            const QImage image = video ? getThumbnail(enumerable, id) : getPhotoAlbumThumbnail(enumerable, id);
            lock.relock();
            m_cache[id].append(image);
            // All waiters wake, as each looks for its own id and a single wake-up could reach the
            // wrong one.
            m_imageReady.wakeAll();
        }
    } else if (serve) {
        // Nothing can be looked up in a service that cannot list objects.
        QMutexLocker lock(&m_mutex);
        m_ended = true;
    }
    // The service came from the session, so its wrapper goes before the session closes.
    service.reset();
    if (api.session() != 0) {
        const Kx::Result closed = api.Terminate(0);
        if (Kx::Failed(closed))
            qWarning() << "KxLocalThumbnailReader::run() the session did not close:" << nameOf(closed);
    }
    {
        QMutexLocker lock(&m_mutex);
        // Their requesters return now: served by a later start, the ids
        // would leave pictures in the cache that nobody takes.
        m_videoQueue.clear();
        m_photoAlbumQueue.clear();
        // m_running is set back for a later start(). m_bodyDone goes up under the same lock, so a
        // waiter that wakes after a stop still sees a reason to leave.
        m_bodyDone = true;
        m_running = true;
        m_imageReady.wakeAll();
    }
    qDebug() << "KxLocalThumbnailReader::run() ended";
}

QImage KxLocalThumbnailReader::getThumbnail(QKxEnumObject* parent, const QUuid& id)
{
    QKxObject* found = nullptr;
    Kx::Result r = parent->getObject(id, &found);
    std::unique_ptr<QKxObject> object(found);
    if (r != Kx::KX_OK || !object) {
        qWarning() << "KxLocalThumbnailReader::getThumbnail failed to get object:" << id << nameOf(r);
        return QImage();
    }
    const QUuid resource = Q(KX_RESOURCE_THUMBNAIL);
    QKxResStream stream;
    r = object->getResourceStream(resource, 1, stream);
    if (r != Kx::KX_OK) {
        // The engine makes the thumbnail on request: the first refresh's
        // answer is not needed, the second says whether one was made.
        Kx::IgnoreResult(object->refreshObject(kRefreshFirst));
        const Kx::Result made = object->refreshObject(kRefreshSecond);
        if (made != Kx::KX_OK) {
            qWarning() << "KxLocalThumbnailReader::getThumbnail, failed to create thumbnail:" << nameOf(made) << id
                       << object->getName();
            return QImage();
        }
        r = object->getResourceStream(resource, 1, stream);
        if (r != Kx::KX_OK)
            return QImage();
    }
    QUuid format;
    quint64 size = 0;
    // An unknown size becomes zero and takes the refusal branch below.
    if (Kx::Failed(object->getResourceInfo(resource, format, size)))
        size = 0;
    QImage image;
    // The limit is checked before the buffer is allocated: 33554432 bytes are still read, one more
    // is not.
    if (size == 0 || size > kMaxThumbnailBytes) {
        qWarning() << "KxLocalThumbnailReader::getThumbnail, failed to read resouce:" << size << "bytes" << id
                   << object->getName();
    } else {
        QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
        quint64 amount = size;
        r = stream.read(amount, reinterpret_cast<quint8*>(bytes.data()));
        // A short read is dropped whole rather than decoded in part; data that QImage cannot
        // decode gives a null image as well.
        if (r != Kx::KX_OK || amount != size)
            qWarning() << "KxLocalThumbnailReader::getThumbnail, failed to read resouce:" << nameOf(r) << id
                       << object->getName();
        else
            image = QImage::fromData(bytes);
    }
    Kx::IgnoreResult(stream.close());
    return image;
}

QImage KxLocalThumbnailReader::getPhotoAlbumThumbnail(QKxEnumObject* service, const QUuid& albumId)
{
    QKxObject* found = nullptr;
    const Kx::Result r = service->getObject(albumId, &found);
    std::unique_ptr<QKxObject> album(found);
    if (r != Kx::KX_OK || !album) {
        qWarning() << "KxLocalThumbnailReader::getPhotoAlbumThumbnail, failed to find album" << albumId << nameOf(r);
        return QImage();
    }
    auto* container = qobject_cast<QKxVirtualContainer*>(album.get());
    if (!container) {
        qWarning() << "KxLocalThumbnailReader::getPhotoAlbumThumbnail, cast failed!!" << albumId;
        return QImage();
    }
    QKxOidList photos;
    if (Kx::Failed(container->getReferences(photos, kPhotoReferences)) || photos.isEmpty()) {
        qWarning() << "KxLocalThumbnailReader::getPhotoAlbumThumbnail, album is empty" << albumId;
        return QImage();
    }
    int failures = 0;
    for (const QUuid& photo : std::as_const(photos)) {
        QImage image = getThumbnail(container, photo);
        if (!image.isNull())
            return image;
        // With photos a, b and c, a failure of a makes the count 1 and b is tried; a failure of b
        // makes it 2 and the loop ends without trying c.
        if (++failures >= kAlbumTries) {
            qWarning() << "KxLocalThumbnailReader::getPhotoAlbumThumbnail, too many retries" << albumId;
            break;
        }
        // Checked between photos, so that a stop does not have to wait for the album's second try.
        if (isStopped())
            break;
    }
    return QImage();
}

} // namespace Kx::App

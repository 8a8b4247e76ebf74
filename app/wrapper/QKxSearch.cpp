#include "QKxSearch.h"

#include "KxVariant.h"
#include "QKxListEnd.h"
#include "QKxObjectFactory.h"
#include "QKxPropId.h"
#include "QKxValueClasses.h"

#include <memory>

namespace Kx::App {

// --- QKxSearchRules --------------------------------------------------------

QKxSearchRules::QKxSearchRules()
{
    m_created = createValue(QKxValueClass::kRuleList, m_rules.resetForOutput());
    if (Kx::Failed(m_created) || m_rules.get() == nullptr) {
        if (Kx::Succeeded(m_created))
            m_created = Kx::EKX_NO_DATA; // made nothing: nothing to fill
        m_rules.drop();
        return;
    }
    // A list that refuses its first operator joins by its own default.
    Kx::IgnoreResult(m_rules.get()->SetOperator(1));
}

QKxSearchRules::~QKxSearchRules() = default;

Kx::Result QKxSearchRules::setOperator(quint8 op)
{
    IKxRuleList* rules = m_rules.get();
    if (rules == nullptr)
        return m_created;
    if (op != 1 && op != 2)
        return Kx::EKX_INVALID_PARAMETER;
    return rules->SetOperator(op);
}

Kx::Result QKxSearchRules::addRule(quint32 condition, const QVariant& value)
{
    return add(condition, Kx::PropKey{}, value);
}

Kx::Result QKxSearchRules::addRule(quint32 condition, const QKxPropId& id, const QVariant& value)
{
    return add(condition, id.key(), value);
}

Kx::Result QKxSearchRules::add(quint32 condition, const Kx::PropKey& key, const QVariant& value)
{
    IKxRuleList* rules = m_rules.get();
    if (rules == nullptr)
        return m_created;
    CKxPtr<IKxVariant> made;
    Kx::Result r = createValue(QKxValueClass::kVariant, made.ResetForOutput());
    if (Kx::Failed(r))
        return r;
    switch (value.typeId()) {
    case QMetaType::QString:
        r = setTextOf(made.Get(), value.toString());
        break;
    case QMetaType::ULongLong:
        r = made->SetUInt64(value.toULongLong());
        break;
    case QMetaType::Int:
        r = made->SetInt64(static_cast<qint64>(value.toInt()));
        break;
    case QMetaType::UInt:
        r = made->SetUInt64(static_cast<quint64>(value.toUInt()));
        break;
    default:
        return Kx::EKX_INVALID_PARAMETER;
    }
    if (Kx::Failed(r))
        return r; // a value that cannot be set is not added half-made
    return rules->AddRule(condition, key, made.Get());
}

void QKxSearchRules::reset()
{
    if (IKxRuleList* rules = m_rules.get())
        Kx::IgnoreResult(rules->Clear()); // a slot without a result: an empty list is all it promises
}

// --- QKxSearchContext ------------------------------------------------------

QKxSearchContext::~QKxSearchContext() { end(); }

void QKxSearchContext::end()
{
    IKxObjectSearch* search = m_search.get();
    if (search != nullptr && m_open)
        Kx::IgnoreResult(search->SearchObjectsEnd(m_handle)); // given up either way: nothing to keep
    m_open = false;
    m_handle = nullptr;
    m_search.drop();
}

Kx::Result QKxSearchContext::begin(IKxObject* storage, IKxRuleList* rules)
{
    end();
    Kx::Result r = storage->QueryInterface(IKxObjectSearch::Iid(), reinterpret_cast<void**>(m_search.resetForOutput()));
    if (Kx::Succeeded(r) && m_search.get() == nullptr)
        r = Kx::EKX_NOT_SUPPORTED_INTERFACE;
    if (Kx::Failed(r)) {
        m_search.drop();
        return r;
    }
    r = m_search.get()->SearchObjectsBegin(rules, &m_handle);
    m_open = Kx::Succeeded(r);
    if (!m_open)
        end(); // nothing to walk: the context is idle, not holding a search that never began
    return r;
}

quint32 QKxSearchContext::getCount()
{
    IKxObjectSearch* search = m_search.get();
    uint32_t count = 0;
    if (search == nullptr || Kx::Failed(search->GetCount(m_handle, &count)))
        return 0;
    return count;
}

Kx::Result QKxSearchContext::getNext(QKxObject** object)
{
    IKxObjectSearch* search = m_search.get();
    if (search == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    if (object == nullptr)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxObject> found;
    const Kx::Result r = search->SearchObjectsNext(m_handle, found.ResetForOutput());
    if (Kx::Failed(r))
        return r;
    return found.IsValid() ? createWrapperObject(found.Get(), object) : Kx::EKX_NO_DATA;
}

Kx::Result QKxSearchContext::reset()
{
    IKxObjectSearch* search = m_search.get();
    return search == nullptr ? Kx::EKX_NOT_INITIALIZED : search->SearchObjectsReset(m_handle);
}

// --- QKxAsyncSearchContext -------------------------------------------------

QKxAsyncSearchContext::QKxAsyncSearchContext()
{
    qRegisterMetaType<QKxObject>("QKxObject");
    qRegisterMetaType<Kx::Result>("Kx::Result");
}

QKxAsyncSearchContext::~QKxAsyncSearchContext() { stop(); }

void QKxAsyncSearchContext::stop()
{
    m_stop->store(true);
    if (runsHere())
        return; // the thread cannot wait for itself: the flag ends it
    // A search held by an engine that does not answer is given up: nothing
    // here may wait for that engine again.
    while (!wait(QKxDetachedRun::kStopWaitMs)) {
        std::shared_ptr<QKxDetachedRun> running;
        {
            std::lock_guard<std::mutex> lock(m_runLock);
            running = m_run;
        }
        if (running)
            running->abandon();
    }
    std::lock_guard<std::mutex> lock(m_runLock);
    m_run.reset();
}

bool QKxAsyncSearchContext::runsHere()
{
    if (QThread::currentThread() == this)
        return true;
    std::lock_guard<std::mutex> lock(m_runLock);
    return m_run && m_run->isBodyThread();
}

Kx::Result QKxAsyncSearchContext::prepare(IKxObject* storage, IKxRuleList* rules)
{
    stop();
    m_rules.drop();
    m_storageId = Kx::Guid();
    m_objectId = Kx::Guid();
    // Asked here only to learn whether the storage searches: the search
    // itself runs on the thread's own session.
    CKxPtr<IKxObjectSearch> search;
    Kx::Result r = search.QueryFrom(storage);
    if (Kx::Succeeded(r) && !search.IsValid())
        r = Kx::EKX_NOT_SUPPORTED_INTERFACE;
    if (Kx::Succeeded(r))
        r = storage->GetSid(&m_storageId);
    if (Kx::Succeeded(r))
        r = storage->GetOid(&m_objectId);
    if (Kx::Failed(r))
        return r;
    // A copy of its own: the caller may change or reset its rules while the
    // thread is still reading them.
    r = createValue(QKxValueClass::kRuleList, m_rules.resetForOutput());
    if (Kx::Succeeded(r) && m_rules.get() == nullptr)
        r = Kx::EKX_NOT_INITIALIZED;
    if (Kx::Succeeded(r))
        r = m_rules.get()->CopyFrom(rules);
    if (Kx::Failed(r)) {
        m_rules.drop();
        return r;
    }
    m_stop = std::make_shared<std::atomic<bool>>(false);
    return r;
}

Kx::Result QKxAsyncSearchContext::search(uint32_t session, const Kx::Guid& storageId, const Kx::Guid& objectId,
                                          IKxRuleList* rules, const std::atomic<bool>& stop,
                                          QKxDetachedRun& running, QKxAsyncSearchContext* context)
{
    Kx::CKxAPI& api = Kx::CKxAPI::instance();
    CKxPtr<IKxObject> storage;
    CKxPtr<IKxObjectSearch> search;
    Kx::Result r = api.GetObject(session, storageId, objectId, storage.ResetForOutput());
    if (Kx::Succeeded(r))
        r = search.QueryFrom(storage.Get());
    if (Kx::Succeeded(r) && !search.IsValid())
        r = Kx::EKX_NOT_SUPPORTED_INTERFACE;
    CKxSearchContext* handle = nullptr;
    if (Kx::Succeeded(r))
        r = stop.load() ? Kx::EKX_CANCELLED : search->SearchObjectsBegin(rules, &handle);
    if (Kx::Failed(r))
        return r;
    bool stopped = false;
    for (;;) {
        if (stop.load()) {
            stopped = true;
            break;
        }
        CKxPtr<IKxObject> found;
        const Kx::Result next = search->SearchObjectsNext(handle, found.ResetForOutput());
        if (QKxListEnd::reached(next))
            break;
        if (Kx::Failed(next)) {
            // The search failed half-way: that is its end, not the last hit.
            Kx::IgnoreResult(search->SearchObjectsEnd(handle)); // the failure is the answer
            return next;
        }
        QKxObject* wrapper = nullptr;
        if (found.IsValid() && Kx::Succeeded(createWrapperObject(found.Get(), &wrapper))) {
            const std::unique_ptr<QKxObject> made(wrapper);
            running.deliver([&] { emit context->onSearchResult(QKxObject(made.get())); });
        }
    }
    const Kx::Result ended = search->SearchObjectsEnd(handle);
    return stopped ? Kx::EKX_CANCELLED : ended;
}

void QKxAsyncSearchContext::run()
{
    CKxPtr<IKxRuleList> rules(m_rules.get());
    if (!rules.IsValid() || m_objectId.IsNull())
        return;
    emit onSearchStarted();
    auto running = std::make_shared<QKxDetachedRun>();
    {
        std::lock_guard<std::mutex> lock(m_runLock);
        m_run = running;
    }
    // The search takes what it uses with it: the context may go while a
    // search it gave up on still runs.
    const Kx::Guid storageId = m_storageId;
    const Kx::Guid objectId = m_objectId;
    const std::shared_ptr<std::atomic<bool>> stop = m_stop;
    const uint64_t load = Kx::CKxAPI::instance().currentLoad();
    QKxDetachedRun* const runningRaw = running.get();
    const Kx::Result result =
        QKxDetachedRun::run(running, [this, rules, storageId, objectId, stop, load, runningRaw]() mutable {
            return QKxDetachedRun::inOwnSession(rules, load, [&](uint32_t session) {
                return search(session, storageId, objectId, rules.Get(), *stop, *runningRaw, this);
            });
        });
    rules.Release(); // the context's and the search's own references remain, or the search's alone
    emit onSearchEnded(result);
}

} // namespace Kx::App

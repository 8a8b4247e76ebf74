/*
 * Picks a parser plug-in for a stream or object and runs it to read metadata, write it or generate
 * content, on the caller's thread or in background jobs that fill in missing thumbnails.
 * Initialize builds lookup maps from the plug-in records; a hint or the object's format leads
 * through them to a class, Instance fetches or loads its parser, and FallBack tries the registered
 * ones when parsing finds no class. The maps are used without a lock: they must be filled before
 * jobs start and cleared only after StopJobs has joined them. The job list has its own lock, and
 * m_stop keeps new jobs out until the next Initialize.
 */
#include "KxParserEngine.h"

#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxMediaIds.h"
#include "KxObjectStorageItf.h"
#include "KxResStream.h"
#include "KxStorageSessionItf.h"
#include "KxString.h"
#include "KxVariant.h"

#include <QString>

namespace {

constexpr uint32_t kModeRead = 1;
constexpr uint32_t kModeWrite = 3;
constexpr uint8_t kAccessEngine = 2;
constexpr uint32_t kFlushWaitMs = 10000;
// ChooseClass compares these two with a hint's GetType(): 28 leads to the format map, 30 to the
// extension map, and a hint of another type picks no class.
constexpr uint32_t kVariantGuid = 28;
constexpr uint32_t kVariantString = 30;
constexpr Kx::Guid kContentResource = Kx::Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");
constexpr Kx::Guid kThumbnailResource = Kx::Guid::FromString("{f4da7e35-b9fe-c84c-b06a-0553fe78e262}");
constexpr uint32_t kResourcesHeld = 1;
constexpr uint32_t kUpdateFlags = 0x12000000;
// Spent on each job in turn, so three jobs that do not end take up to 90 seconds before the wait
// in their destructors even begins.
constexpr uint32_t kJobStopWaitMs = 30000;
constexpr int kBelowNormal = 1;

// Opens the object's resource; the stream is closed when the holder goes.
class OpenResource {
public:
    // Meant for one call per holder: a second would replace the stream without closing the first.
    // If the object has no resource manager, m_stream stays empty and the destructor has nothing
    // to close.
    Kx::Result Open(IKxObject* object, const Kx::Guid& id, uint32_t mode)
    {
        CKxPtr<IKxResourceManager> manager;
        Kx::Result r = object->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(manager.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        return manager->GetResourceStream(id, mode, m_stream.ResetForOutput(), kAccessEngine);
    }
    ~OpenResource()
    {
        if (m_stream)
            Kx::IgnoreResult(m_stream->Close()); // the call's own result is what counts
    }
    // Borrowed: usable only while the holder lives, which is why callers keep the holder around
    // the whole parse or write.
    IKxResStream* Get() const { return m_stream; }

private:
    CKxPtr<IKxResStream> m_stream;
};

} // namespace

// Takes what follows the last dot, in lower case: "Photo.JPG" gives "jpg" and "a.tar.gz" gives
// "gz". A name without a dot is taken as the extension itself, so "JPG" gives "jpg" too; a name
// ending in a dot gives an empty text.
std::u16string ParserEngine::ExtensionOf(const std::u16string& name)
{
    const size_t dot = name.rfind(u'.');
    const std::u16string extension = dot == std::u16string::npos ? name : name.substr(dot + 1);
    return QString::fromStdU16String(extension).toLower().toStdU16String();
}

Kx::Result ParserEngine::Initialize()
{
    const Kx::Result r = Kx::Guard([&] {
        std::vector<KxPluginInfo> records;
        // A missing registry, or one that cannot be queried, is not an error: the maps gain
        // nothing and lookups find no class.
        if (!m_plugins || Kx::Failed(m_plugins->QueryPlugins(kParserCategory, &records)))
            return Kx::KX_OK;
        for (const KxPluginInfo& record : records) {
            // Plain assignment: when two records name the same format, the later one wins. The
            // same goes for extensions.
            if (!record.format.IsNull())
                m_formats[record.format] = record.classId;
            if (!record.type.IsNull())
                m_types[record.type].insert(record.format);
            for (const std::u16string& raw : record.extensions) {
                if (raw.empty())
                    continue;
                // Lower-cased the same way as in ExtensionOf; a different folding would make the
                // lookups miss.
                const std::u16string extension = QString::fromStdU16String(raw).toLower().toStdU16String();
                m_extensions[extension] = record.classId;
                if (!record.type.IsNull())
                    m_extensionTypes[extension] = record.type;
                if (!record.format.IsNull())
                    m_extensionFormats[extension] = record.format;
            }
        }
        return Kx::KX_OK;
    });
    // A reset engine runs background jobs again, once the maps they read are
    // complete.
    m_stop = false;
    return r;
}

// One background job: what it walks, and its thread. The thread is joined
// by whoever takes the job out of the list, never by the job itself.
//
// The caller's object list is a value, counted without interlocking and
// still the caller's: the job takes its objects out of it on the caller's
// thread and never touches the list again.
struct ParserEngine::Job {
    bool listed = false; // the caller gave an object list
    std::vector<CKxPtr<IKxObject>> objects;
    CKxPtr<IKxObjectStorage> storage;
    // Declared after the objects and the storage, so it is destroyed before them and its
    // destructor can wait while they still exist.
    CKxThreadWin thread;
    // Set by OnThreadStop without m_jobLock and read under it by StartBackgroundParse, hence
    // atomic.
    std::atomic<bool> finished{false};
};

ParserEngine::ParserEngine(CKxPluginRegistry* plugins) : m_plugins(plugins) {}

// Jobs run this engine's ThreadProc and read its maps, so they must end before the members go.
ParserEngine::~ParserEngine()
{
    StopJobs();
}

// True for a stop of the whole engine or of the calling thread alone. ThreadProc asks between
// objects, so a parse under way is not cut short.
bool ParserEngine::Stopping() const
{
    return m_stop.load() || CKxThreadWin::IsStopRequested();
}

// m_stop is set before the lock is taken. StartBackgroundParse tests it under the same lock, so a
// concurrent start either sees the flag and adds nothing, or has its job in the list before the
// swap. A second call finds the list empty.
void ParserEngine::StopJobs()
{
    m_stop = true;
    std::vector<std::unique_ptr<Job>> jobs;
    {
        std::lock_guard hold(m_jobLock);
        jobs.swap(m_jobs);
    }
    // Joined outside the lock. Stop wakes the job (its stop request) and
    // waits; a job still inside a parser after the wait is waited for by its
    // thread object's destructor, so nothing it uses goes first.
    for (auto& job : jobs) {
        if (Kx::Failed(job->thread.Stop(kJobStopWaitMs)))
            Kx::Logger().AppendText("ParserEngine: a job outlived its stop wait; its end is waited for");
    }
    jobs.clear();
}

// Ended jobs count too, until a later start or StopJobs takes them out.
size_t ParserEngine::JobCountForTest()
{
    std::lock_guard hold(m_jobLock);
    return m_jobs.size();
}

// Answers for the start alone; what fails inside the job does not reach this caller. Each call
// also clears away jobs that ended earlier, so the list does not grow with every start.
Kx::Result ParserEngine::StartBackgroundParse(IKxUnknown* objects, IKxUnknown* storage)
{
    // Declared outside the lambda so that the joins come after the lock is released, even when the
    // lambda is left early.
    std::vector<std::unique_ptr<Job>> finished;
    const Kx::Result r = Kx::Guard([&] {
        auto job = std::make_unique<Job>();
        // An argument that is not what the job needs leaves its part empty:
        // the job then ends at once.
        CKxPtr<IKxObjectList> list;
        if (objects && Kx::Succeeded(list.QueryFrom(objects)) && list) {
            job->listed = true;
            // An entry that cannot be read ends the walk there.
            for (uint32_t i = 0, count = list->GetCount(); i < count; ++i) {
                CKxPtr<IKxObject> object;
                if (Kx::Failed(list->GetAt(i, object.ResetForOutput())) || !object)
                    break;
                job->objects.push_back(std::move(object));
            }
        }
        if (storage)
            Kx::IgnoreResult(job->storage.QueryFrom(storage));
        // Held through Start, so the job pushed below is still the last entry when pop_back
        // removes it, and StopJobs cannot take a job whose start is still under way.
        std::lock_guard hold(m_jobLock);
        if (m_stop.load())
            return Kx::KX_OK; // a stopped engine parses nothing
        // Jobs whose body has ended are joined here.
        auto done = std::stable_partition(m_jobs.begin(), m_jobs.end(),
                                          [](const std::unique_ptr<Job>& j) { return !j->finished.load(); });
        std::move(done, m_jobs.end(), std::back_inserter(finished));
        m_jobs.erase(done, m_jobs.end());
        // The Job keeps its address when its unique_ptr moves, so this pointer stays good. Listing
        // comes before starting: if push_back failed after a start, a running thread would lose
        // its record.
        Job* started = job.get();
        m_jobs.push_back(std::move(job));
        // The job's address comes back as `argument` in ThreadProc and OnThreadStop.
        const Kx::Result s = started->thread.Start(this, reinterpret_cast<uintptr_t>(started));
        if (Kx::Failed(s)) {
            m_jobs.pop_back(); // a job that did not start is not kept
            return s;
        }
        Kx::IgnoreResult(started->thread.SetPriority(kBelowNormal)); // a job at normal priority still does its work
        return s;
    });
    finished.clear(); // joins, outside the lock
    return r;
}

Kx::Result ParserEngine::OnThreadStop(uint32_t, uintptr_t argument)
{
    auto* job = reinterpret_cast<Job*>(argument);
    if (!job)
        return Kx::KX_OK;
    // What the job held goes now; the record and its thread stay listed
    // until they are joined.
    job->objects.clear();
    job->storage.Release();
    // Set last: from here the next StartBackgroundParse may take the record out and join it, and
    // by then the references are already gone.
    job->finished = true;
    return Kx::KX_OK;
}

// Skips objects that are neither image nor video and those that already hold a thumbnail, so a
// repeated job parses only what still lacks one. It has no Guard of its own; ThreadProc wraps each
// call in one.
Kx::Result ParserEngine::FillThumbnail(IKxObject* object, IKxStorageSession* session)
{
    Kx::Guid type;
    Kx::CheckResult(object->GetType(&type));
    if (type != Kx::Media::kTypeImage && type != Kx::Media::kTypeVideo)
        return Kx::KX_OK;
    CKxPtr<IKxResourceManager> manager;
    Kx::CheckResult(object->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(manager.ResetForOutput())));
    CKxPtr<IKxGuidList> held;
    Kx::CheckResult(manager->GetResourceIds(held.ResetForOutput(), kResourcesHeld));
    // A null list counts as holding nothing, and the object is parsed.
    if (held && held->Contains(kThumbnailResource))
        return Kx::KX_OK;
    Kx::CheckResult(ParseObjectInto(object, kContentResource));
    // The change reaches the storage with one of ThreadProc's commits.
    return session->UpdateObject(object, kUpdateFlags);
}

// Walks the job's objects within a single storage session. A job without a list or a storage ends
// here with success.
Kx::Result ParserEngine::ThreadProc(uint32_t, uintptr_t argument)
{
    auto* job = reinterpret_cast<Job*>(argument);
    if (!job || !job->listed || !job->storage)
        return Kx::KX_OK;
    return Kx::Guard([&] {
        IKxObjectStorage* storage = job->storage;
        CKxPtr<IKxStorageSession> session;
        Kx::Result r = storage->OpenManageSession(Kx::Guid(), session.ResetForOutput());
        // Success without a session is turned into a failure, so the job cannot report success
        // having done nothing.
        if (Kx::Failed(r) || !session)
            return Kx::Failed(r) ? r : Kx::EKX_FAILED;
        for (size_t i = 0; i < job->objects.size() && !Stopping(); ++i) {
            // One object that cannot be parsed does not stop the walk.
            r = Kx::Guard([&] { return FillThumbnail(job->objects[i], session); });
            // Commits a full batch along the way; the commit after the loop takes whatever
            // remains.
            if (session->GetPendingCount(false) == kCommitEvery)
                r = storage->CommitSession(session, true);
        }
        // What was parsed before a stop is kept.
        r = storage->CommitSession(session, true);
        const Kx::Result closed = storage->CloseSession(session);
        // The answer is the last commit's failure, or else the result of the close. Failures of
        // single objects and of the batch commits are not part of it.
        return Kx::Failed(r) ? r : closed;
    });
}

Kx::Result ParserEngine::Uninitialize()
{
    // Must come first, because jobs use the maps and the cache cleared below. m_stop stays set
    // afterwards, so a background parse asked for before the next Initialize succeeds without
    // parsing.
    StopJobs();
    m_cache.Clear();
    m_formats.clear();
    m_extensions.clear();
    m_types.clear();
    m_extensionFormats.clear();
    m_extensionTypes.clear();
    return Kx::KX_OK;
}

// The null GUID means that no class is known, on which ParseStream tries the parsers in turn. A
// GUID hint is looked up as a format, a string as a name or bare extension: "Clip.MP4" and "mp4"
// both look up "mp4". An unreadable or unknown hint is not an error.
Kx::Guid ParserEngine::ChooseClass(IKxVariant* hint) const
{
    Kx::Guid format;
    std::u16string extension;
    if (hint && hint->GetType() == kVariantGuid) {
        Kx::IgnoreResult(hint->GetGuid(&format)); // an unreadable hint names nothing
    } else if (hint && hint->GetType() == kVariantString) {
        CKxPtr<IKxString> text;
        if (Kx::Succeeded(hint->GetString(text.ResetForOutput())) && text && text->GetString())
            extension = ExtensionOf(text->GetString());
    }
    if (!format.IsNull()) {
        const auto it = m_formats.find(format);
        return it == m_formats.end() ? Kx::Guid() : it->second;
    }
    if (!extension.empty()) {
        const auto it = m_extensions.find(extension);
        return it == m_extensions.end() ? Kx::Guid() : it->second;
    }
    return Kx::Guid();
}

// Asks the cache first and loads through the registry only on a miss, so without a registry only
// cached parsers can be had. The caller owns the reference in *out and must release it.
Kx::Result ParserEngine::Instance(const Kx::Guid& classId, IParserPlugin** out)
{
    if (Kx::Succeeded(m_cache.Get(classId, out)))
        return Kx::KX_OK;
    if (!m_plugins)
        return Kx::EKX_NOT_FOUND;
    CKxPtr<IParserPlugin> loaded;
    const Kx::Result r = m_plugins->LoadObject(classId, IID_IParserPlugin, reinterpret_cast<void**>(loaded.ResetForOutput()));
    if (Kx::Failed(r))
        return r;
    // A load that succeeds without giving an object counts as a failure, because callers use the
    // parser unchecked after success.
    if (!loaded)
        return Kx::EKX_FAILED;
    // Another thread may have added one meanwhile; either serves.
    Kx::IgnoreResult(m_cache.Add(classId, loaded));
    *out = loaded.Detach();
    return Kx::KX_OK;
}

// Tries the parsers in the registry's order until one succeeds, and otherwise answers with the
// last failure. If A cannot be loaded, B fails and C succeeds, C's result is returned; if C fails
// as well, C's failure is. With no class to try, nothing is parsed and the result is a success.
template <class Call>
Kx::Result ParserEngine::FallBack(IKxResStream* stream, Call&& call)
{
    std::vector<Kx::Guid> classes;
    Kx::Result r = m_plugins ? m_plugins->GetPluginIdsByCategory(kParserCategory, &classes) : Kx::KX_OK;
    if (Kx::Failed(r))
        return r;
    for (const Kx::Guid& classId : classes) {
        CKxPtr<IParserPlugin> parser;
        r = Instance(classId, parser.ResetForOutput());
        if (Kx::Failed(r))
            continue;
        // An earlier parser may have read part of the stream.
        r = stream->Seek(0);
        // Without the rewind the next parser would start in the middle, so a stream that cannot
        // seek ends the search.
        if (Kx::Failed(r))
            return r;
        r = call(parser.Get());
        if (Kx::Succeeded(r))
            return r;
    }
    return r;
}

// A hint that leads to a class commits to it: when that parser cannot be loaded or fails, its
// failure is the answer and no other is tried.
Kx::Result ParserEngine::ParseStream(IKxResStream* stream, IKxVariant* hint, IKxObject** target)
{
    if (!stream || !target)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        const Kx::Guid classId = ChooseClass(hint);
        if (!classId.IsNull()) {
            CKxPtr<IParserPlugin> parser;
            Kx::CheckResult(Instance(classId, parser.ResetForOutput()));
            return parser->Parse(stream, hint, target);
        }
        // The hint led to no class, so the parsers are called without it.
        return FallBack(stream, [&](IParserPlugin* parser) { return parser->Parse(stream, nullptr, target); });
    });
}

// The target's own format takes the place of a hint. A format with a known class excludes the
// fallback, as in ParseStream.
Kx::Result ParserEngine::ParseStreamInto(IKxResStream* stream, IKxObject* target)
{
    if (!stream || !target)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        Kx::Guid format;
        Kx::IgnoreResult(target->GetFormat(&format)); // no format: every parser is tried
        const auto it = format.IsNull() ? m_formats.end() : m_formats.find(format);
        if (it != m_formats.end() && !it->second.IsNull()) {
            CKxPtr<IParserPlugin> parser;
            Kx::CheckResult(Instance(it->second, parser.ResetForOutput()));
            return parser->ParseInto(stream, target);
        }
        return FallBack(stream, [&](IParserPlugin* parser) { return parser->ParseInto(stream, target); });
    });
}

Kx::Result ParserEngine::ParseObject(IKxObject* object, Kx::Guid resourceId, IKxVariant* hint)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        OpenResource resource;
        Kx::CheckResult(resource.Open(object, resourceId, kModeRead));
        // A local copy, so a parser that sets *target changes this pointer and not the caller's.
        IKxObject* target = object;
        return ParseStream(resource.Get(), hint, &target);
    });
}

// Fills the object from one of its own resources, opened for reading only; FillThumbnail uses it
// with the content resource.
Kx::Result ParserEngine::ParseObjectInto(IKxObject* object, Kx::Guid resourceId)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        OpenResource resource;
        Kx::CheckResult(resource.Open(object, resourceId, kModeRead));
        return ParseStreamInto(resource.Get(), object);
    });
}

// There is no fallback here: writing and generating need the parser of the object's own format,
// and an unknown format is EKX_NOT_SUPPORTED. The callers supply the Guard that CheckResult needs.
Kx::Result ParserEngine::ParserOfObject(IKxObject* object, IParserPlugin** out)
{
    Kx::Guid format;
    Kx::CheckResult(object->GetFormat(&format));
    const auto it = m_formats.find(format);
    if (it == m_formats.end())
        return Kx::EKX_NOT_SUPPORTED;
    return Instance(it->second, out);
}

// The holder ignores the result of its Close, so a write that fails late is reported by the Flush
// in WriteMetadata, which runs before the holder goes.
Kx::Result ParserEngine::WriteObjectMetadata(IKxObject* object, Kx::Guid resourceId)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        OpenResource resource;
        Kx::CheckResult(resource.Open(object, resourceId, kModeWrite));
        return WriteMetadata(object, resource.Get());
    });
}

// The stream is flushed but left open for its owner. A parser that fails ends the call before the
// flush.
Kx::Result ParserEngine::WriteMetadata(IKxObject* object, IKxResStream* stream)
{
    if (!object || !stream)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<IParserPlugin> parser;
        Kx::CheckResult(ParserOfObject(object, parser.ResetForOutput()));
        Kx::CheckResult(parser->WriteMetadata(object, stream));
        return stream->Flush(kFlushWaitMs);
    });
}

// The stream goes to the caller, who has to flush and close it as GenerateObjectResource does.
Kx::Result ParserEngine::GenerateStream(IKxObject* object, IKxResStream** out)
{
    if (!object || !out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<IParserPlugin> parser;
        Kx::CheckResult(ParserOfObject(object, parser.ResetForOutput()));
        return parser->Generate(object, out);
    });
}

Kx::Result ParserEngine::GenerateObjectResource(IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        {
            // Content that cannot be opened for writing ends the call before anything is
            // generated. The enclosing block closes this stream again before the parser runs.
            OpenResource content;
            Kx::CheckResult(content.Open(object, kContentResource, kModeWrite));
        }
        CKxPtr<IKxResStream> generated;
        const Kx::Result r = GenerateStream(object, generated.ResetForOutput());
        // There is nothing to flush or close, so the generation's own result stands, even a
        // success.
        if (!generated)
            return r;
        // A generation is done once its resource is stored: a flush or a
        // close that fails is the answer of a generation that went well.
        // After a failed generation the stream is only let go of, and the
        // generation's failure is answered.
        const Kx::Result flushed = Kx::Succeeded(r) ? generated->Flush(kFlushWaitMs) : r;
        // Closed in every case. The earliest failure is answered: generation, then flush, then
        // close. After a good generation a failed flush is the answer even if the close succeeds.
        const Kx::Result closed = generated->Close();
        if (Kx::Failed(flushed))
            return flushed;
        return Kx::Failed(closed) ? closed : r;
    });
}

// Only the parser registered for exactly this format can answer; an unknown one is EKX_NOT_FOUND,
// where ParserOfObject gives EKX_NOT_SUPPORTED.
Kx::Result ParserEngine::GetPropInfoList(Kx::Guid format, IKxPropInfoList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        const auto it = m_formats.find(format);
        if (it == m_formats.end())
            return Kx::EKX_NOT_FOUND;
        CKxPtr<IParserPlugin> parser;
        Kx::CheckResult(Instance(it->second, parser.ResetForOutput()));
        return parser->GetPropInfoList(out);
    });
}

// Either output may be null, but not both. The two lookups are independent: an extension whose
// records give a type but no format sets *type and still returns EKX_NOT_FOUND, so a failure can
// leave one output filled.
Kx::Result ParserEngine::GetFileTypeByName(IKxString* name, Kx::Guid* type, Kx::Guid* format)
{
    if (!name || !name->GetString() || (!type && !format))
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        const std::u16string extension = ExtensionOf(name->GetString());
        Kx::Result r = Kx::KX_OK;
        if (type) {
            const auto it = m_extensionTypes.find(extension);
            if (it != m_extensionTypes.end())
                *type = it->second;
            else
                r = Kx::EKX_NOT_FOUND;
        }
        if (format) {
            const auto it = m_extensionFormats.find(extension);
            if (it != m_extensionFormats.end())
                *format = it->second;
            else
                r = Kx::EKX_NOT_FOUND;
        }
        return r;
    });
}

// Null `types` asks for the formats of all parsers, while an empty list gives an empty result.
Kx::Result ParserEngine::GetSupportedFormats(IKxGuidList* types, IKxGuidList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        // A set, so a format shared by two of the types is listed once.
        std::set<Kx::Guid> formats;
        if (types) {
            for (uint32_t i = 0; i < types->GetCount(); ++i) {
                Kx::Guid type;
                // An entry that cannot be read is skipped, and the remaining types still count.
                if (Kx::Failed(types->GetAt(i, &type)))
                    continue;
                const auto it = m_types.find(type);
                if (it != m_types.end())
                    formats.insert(it->second.begin(), it->second.end());
            }
        } else {
            for (const auto& [format, classId] : m_formats)
                formats.insert(format);
        }
        CKxPtr<CKxGuidList> list(new CKxGuidList);
        for (const Kx::Guid& format : formats)
            Kx::CheckResult(list->Add(format));
        return list->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
    });
}

#pragma once
// ParserEngine: the engine's metadata parser service. It parses nothing
// itself: it chooses a parser plug-in registered in the parser category,
// keeps the instance it loaded per class, and forwards the call.
//
// A parser is chosen by the hint (a GUID names a format, a text a file name
// or an extension) through the maps Initialize reads from the registry.
// When the hint names nothing registered, every registered parser is tried
// in turn, each on the stream from its start, until one succeeds.
//
// Background jobs fill the missing thumbnails of images and videos: each
// job runs on a thread of its own at below-normal priority, parses the
// content of every listed object that has no thumbnail resource and updates
// it through one storage session, committed every 50 pending changes and at
// the end. Uninitialize (and the destructor) sets the stop flag, wakes every
// job and joins it; Initialize clears the flag again, so a reset engine
// parses anew. A job whose body has ended is joined when the next one starts.
//
// Engine hook-up: the engine program holds one ParserEngine beside the plug-in
// manager it loads from and lists it as KxEngineParts::parserEngine
// (Initialize/Uninitialize); the engine object answers GetParserEngine
// through the part's QueryService.

#include "CKxThreadWin.h"
#include "KxEngineAccess.h"
#include "KxEngineParts.h"
#include "KxParserPluginItf.h"
#include "KxPluginCache.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class IKxObjectList;
class IKxObjectStorage;
class IKxStorageSession;

// Identity: IKxUnknown and IParserEngine. The engine object owns the engine;
// the count only tracks its users.
class ParserEngine : public CKxKeptT<Kx::NoBase, IParserEngine>, public CKxEnginePart, public CKxThreadNtf {
public:
    // plugins: the registry the parsers come from (not owned).
    explicit ParserEngine(CKxPluginRegistry* plugins);
    ParserEngine(const ParserEngine&) = delete;
    ParserEngine& operator=(const ParserEngine&) = delete;
    // Stops and joins the jobs still running.
    ~ParserEngine() override;

    // The engine object hands this part out as its IParserEngine.
    Kx::Result QueryService(Kx::Guid iid, void** out) override { return QueryInterface(iid, out); }

    // Reads the parser registrations into the maps and lets background jobs
    // run; Kx::KX_OK also when the registry cannot be asked (then nothing is
    // parsed by choice).
    Kx::Result Initialize() override;
    // Stops and joins the background jobs, releases the loaded parsers and
    // empties the maps; Kx::KX_OK.
    Kx::Result Uninitialize() override;

    Kx::Result ParseObject(IKxObject* object, Kx::Guid resourceId, IKxVariant* hint) override;
    Kx::Result ParseStream(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    // Opens the content resource for writing and flushes what the format's
    // parser generates.
    Kx::Result GenerateObjectResource(IKxObject* object) override;
    // A format without a parser: Kx::EKX_NOT_SUPPORTED.
    Kx::Result GenerateStream(IKxObject* object, IKxResStream** out) override;
    Kx::Result WriteObjectMetadata(IKxObject* object, Kx::Guid resourceId) override;
    // A format without a parser: Kx::EKX_NOT_SUPPORTED; on success the stream is
    // flushed and the flush's result answered.
    Kx::Result WriteMetadata(IKxObject* item, IKxResStream* stream) override;
    // The formats of the listed media types, each once, in GUID order; every
    // format with a parser when types is null.
    Kx::Result GetSupportedFormats(IKxGuidList* types, IKxGuidList** out) override;
    // A format without a parser: Kx::EKX_NOT_FOUND.
    Kx::Result GetPropInfoList(Kx::Guid format, IKxPropInfoList** out) override;
    // Both lookups are made; Kx::EKX_NOT_FOUND when a requested one is unknown.
    Kx::Result GetFileTypeByName(IKxString* name, Kx::Guid* type, Kx::Guid* format) override;
    Kx::Result ParseStreamInto(IKxResStream* stream, IKxObject* target) override;
    Kx::Result ParseObjectInto(IKxObject* object, Kx::Guid resourceId) override;
    // Starts a job over the objects (an IKxObjectList, read here on the
    // caller's thread and not kept) of the storage (an IKxObjectStorage); the
    // start's result. A job that cannot run (no list
    // or no storage) ends at once; while the engine is stopped none starts
    // and the answer is Kx::KX_OK.
    Kx::Result StartBackgroundParse(IKxUnknown* objects, IKxUnknown* storage) override;

    // The job thread's callbacks; the job record is the argument.
    Kx::Result OnThreadStart(uint32_t, uintptr_t) override { return Kx::KX_OK; }
    Kx::Result OnThreadStop(uint32_t threadId, uintptr_t argument) override;
    Kx::Result ThreadProc(uint32_t threadId, uintptr_t argument) override;
    Kx::Result OnSignal(uint32_t, uint32_t) override { return Kx::KX_OK; }
    Kx::Result OnTimeout(uint32_t) override { return Kx::KX_OK; }

    // Jobs listed and not yet joined (finished ones included).
    size_t JobCountForTest();

    // Pending changes at which a job commits its session.
    static constexpr uint32_t kCommitEvery = 50;

    // The extension of a file name or hint text: after its last '.', or the
    // whole text without one; lower-cased.
    static std::u16string ExtensionOf(const std::u16string& name);

private:
    struct Job;
    bool Stopping() const;
    // Parses the object's content when it is an image or a video without a
    // thumbnail, and queues the update in the session.
    Kx::Result FillThumbnail(IKxObject* object, IKxStorageSession* session);
    void StopJobs();

    // The class for the hint; a null GUID when the fall-back must run.
    Kx::Guid ChooseClass(IKxVariant* hint) const;
    Kx::Result Instance(const Kx::Guid& classId, IParserPlugin** out);
    // Tries every registered parser on the stream from its start.
    template <class Call>
    Kx::Result FallBack(IKxResStream* stream, Call&& call);
    Kx::Result ParserOfObject(IKxObject* object, IParserPlugin** out);

    CKxPluginRegistry* m_plugins;
    std::map<Kx::Guid, Kx::Guid> m_formats;                  // format -> class
    std::map<std::u16string, Kx::Guid> m_extensions;         // extension -> class
    std::map<Kx::Guid, std::set<Kx::Guid>> m_types;          // media type -> formats
    std::map<std::u16string, Kx::Guid> m_extensionFormats;   // extension -> format
    std::map<std::u16string, Kx::Guid> m_extensionTypes;     // extension -> media type
    CKxPluginCache<IParserPlugin> m_cache;

    std::atomic<bool> m_stop{false};
    std::mutex m_jobLock; // guards m_jobs
    std::vector<std::unique_ptr<Job>> m_jobs;
};

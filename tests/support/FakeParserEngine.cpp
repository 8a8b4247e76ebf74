/*
 * Stands in for the parser engine by noting each supported call in public fields and answering
 * with results the test sets beforehand. One mutex, shared by all instances, covers the recording.
 * It cannot be reached from outside this file, so a test should read the plain fields only once
 * the calling threads are done. The media variant of the engine access hands such a parser, and a
 * transcoder, to code that asks the engine for them.
 */
#include "FakeParserEngine.h"

#include "KxListItf.h"
#include "KxObjectStorageItf.h"
#include "KxPropertyItf.h"

#include <mutex>

namespace KxTest {

namespace {

// What the fakes record, threads calling them at once: a listing parses
// and queues its files on whichever thread runs it.
std::mutex& RecordLock()
{
    // A function-local static is made on first use, and the language makes that safe when several
    // threads arrive together.
    static std::mutex lock;
    return lock;
}

} // namespace

Kx::Result FakeParserEngine::WriteMetadata(IKxObject* item, IKxResStream* stream)
{
    if (!item || !stream)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(RecordLock());
    // Counted whatever writeResult says, so scripted failures show up in writes too; calls refused
    // for a null argument do not.
    ++writes;
    lastWriteStream = stream;
    return writeResult;
}

Kx::Result FakeParserEngine::GetPropInfoList(Kx::Guid format, IKxPropInfoList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(RecordLock());
    auto it = descriptions.find(format);
    if (it == descriptions.end())
        return Kx::EKX_NOT_FOUND;
    return it->second->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
}

Kx::Result FakeParserEngine::StartBackgroundParse(IKxUnknown* objectsArg, IKxUnknown* storageArg)
{
    CKxPtr<IKxObjectList> objects;
    // The list arrives as a bare IKxUnknown and has to offer IKxObjectList; otherwise the call is
    // refused before anything is recorded.
    if (!objectsArg || Kx::Failed(objectsArg->QueryInterface(IID_IKxObjectList, reinterpret_cast<void**>(objects.ResetForOutput()))))
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<IKxObjectStorage> storage;
        if (storageArg)
            Kx::IgnoreResult(storageArg->QueryInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(storage.ResetForOutput()))); // a job without a store is recorded as such
        // Held over the whole loop, so the ids of two jobs started at once cannot mix in queued.
        std::lock_guard<std::mutex> lock(RecordLock());
        ++jobs;
        // Only the last job's ids are kept: after a job of three objects and one of two, jobs is 2
        // and queued holds two ids.
        queued.clear();
        for (uint32_t i = 0; i < objects->GetCount(); ++i) {
            CKxPtr<IKxObject> object;
            Kx::CheckResult(objects->GetAt(i, object.ResetForOutput()));
            Kx::Guid id;
            Kx::CheckResult(object->GetOid(&id));
            queued.push_back(id);
        }
        // The counted pointer lets go when the lambda ends. What remains is an address to compare
        // with, not one to call through unless the test keeps the store alive.
        lastStorage = storage.Get();
        return startResult;
    });
}

// Slots the suites that use this fake never reach.
Kx::Result FakeParserEngine::ParseObject(IKxObject*, Kx::Guid resourceId, IKxVariant*)
{
    std::lock_guard<std::mutex> lock(RecordLock());
    // The count rises before the resource id is stored, so seeing the new count without the lock
    // does not mean that the id is there yet. The object is not looked at and the variant is not
    // filled.
    ++parses;
    lastParsedResource = resourceId;
    return parseResult;
}
Kx::Result FakeParserEngine::ParseStream(IKxResStream*, IKxVariant*, IKxObject**) { return Kx::EKX_NOT_SUPPORTED; }
Kx::Result FakeParserEngine::GenerateObjectResource(IKxObject*) { return Kx::EKX_NOT_SUPPORTED; }
Kx::Result FakeParserEngine::GenerateStream(IKxObject*, IKxResStream**) { return Kx::EKX_NOT_SUPPORTED; }
Kx::Result FakeParserEngine::WriteObjectMetadata(IKxObject*, Kx::Guid) { return Kx::EKX_NOT_SUPPORTED; }
Kx::Result FakeParserEngine::GetSupportedFormats(IKxGuidList*, IKxGuidList**) { return Kx::EKX_NOT_SUPPORTED; }
Kx::Result FakeParserEngine::GetFileTypeByName(IKxString*, Kx::Guid*, Kx::Guid*) { return Kx::EKX_NOT_SUPPORTED; }
Kx::Result FakeParserEngine::ParseStreamInto(IKxResStream*, IKxObject*) { return Kx::EKX_NOT_SUPPORTED; }
Kx::Result FakeParserEngine::ParseObjectInto(IKxObject*, Kx::Guid) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result FakeMediaEngineAccess::GetParserEngine(IParserEngine** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    // Without a parser the answer is the same as the base class gives, so a null argument to the
    // constructor behaves like a plain FakeEngineAccess here.
    if (!m_parser)
        return Kx::EKX_NOT_SUPPORTED;
    return m_parser->QueryInterface(IID_IParserEngine, reinterpret_cast<void**>(out));
}

Kx::Result FakeMediaEngineAccess::GetTranscodeEngine(ITranscodeEngine** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    if (!m_transcoder)
        return Kx::EKX_NOT_SUPPORTED;
    return m_transcoder->QueryInterface(IID_ITranscodeEngine, reinterpret_cast<void**>(out));
}

} // namespace KxTest

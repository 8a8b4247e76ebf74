#pragma once
// Test doubles of the parser side of the engine: FakeParserEngine (records
// metadata writes and background parse jobs; answers the descriptions set
// per format) and FakeMediaEngineAccess (a FakeEngineAccess that also hands
// out a parser engine and a transcoding engine).

#include "FakeEngineAccess.h"
#include "KxEngineAccess.h"

#include <atomic>
#include <map>
#include <vector>

namespace KxTest {

class FakeParserEngine : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IParserEngine> {
public:
    FakeParserEngine() = default;

    // Records the call and answers writeResult.
    Kx::Result WriteMetadata(IKxObject* item, IKxResStream* stream) override;
    // The list set for the format; none: Kx::EKX_NOT_FOUND.
    Kx::Result GetPropInfoList(Kx::Guid format, IKxPropInfoList** out) override;
    // Records the object ids and the storage; answers startResult.
    Kx::Result StartBackgroundParse(IKxUnknown* objects, IKxUnknown* storage) override;
    // Counts the call and keeps the resource id; answers parseResult.
    Kx::Result ParseObject(IKxObject* object, Kx::Guid resourceId, IKxVariant* hint) override;
    // The other slots answer Kx::EKX_NOT_SUPPORTED.
    Kx::Result ParseStream(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    Kx::Result GenerateObjectResource(IKxObject* object) override;
    Kx::Result GenerateStream(IKxObject* object, IKxResStream** out) override;
    Kx::Result WriteObjectMetadata(IKxObject* object, Kx::Guid resourceId) override;
    Kx::Result GetSupportedFormats(IKxGuidList* types, IKxGuidList** out) override;
    Kx::Result GetFileTypeByName(IKxString* name, Kx::Guid* type, Kx::Guid* format) override;
    Kx::Result ParseStreamInto(IKxResStream* stream, IKxObject* target) override;
    Kx::Result ParseObjectInto(IKxObject* object, Kx::Guid resourceId) override;

    std::map<Kx::Guid, CKxPtr<IKxPropInfoList>> descriptions;
    Kx::Result writeResult = Kx::KX_OK;
    Kx::Result startResult = Kx::KX_OK;

    Kx::Result parseResult = Kx::KX_OK;
    std::atomic<int> parses{0};
    Kx::Guid lastParsedResource;

    int writes = 0;
    IKxResStream* lastWriteStream = nullptr; // not counted
    int jobs = 0;
    std::vector<Kx::Guid> queued; // ids of the last job
    IKxObjectStorage* lastStorage = nullptr; // not counted

protected:
    virtual ~FakeParserEngine() = default;
};

class FakeMediaEngineAccess : public FakeEngineAccess {
public:
    FakeMediaEngineAccess(IParserEngine* parser, ITranscodeEngine* transcoder)
        : m_parser(parser), m_transcoder(transcoder)
    {
    }
    // The engine given, or Kx::EKX_NOT_SUPPORTED without one.
    Kx::Result GetParserEngine(IParserEngine** out) override;
    Kx::Result GetTranscodeEngine(ITranscodeEngine** out) override;

protected:
    ~FakeMediaEngineAccess() override = default;

private:
    CKxPtr<IParserEngine> m_parser;
    CKxPtr<ITranscodeEngine> m_transcoder;
};

} // namespace KxTest

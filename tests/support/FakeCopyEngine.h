#pragma once
// FakeCopyEngine: the engine access of FakeEngineAccess plus the engine's
// copy service, as the object framework relies on it: CopyObjects copies or
// moves a list of objects into a destination container through one nested
// change set with the engine's copy sink, and AddObjectToContainer adds one
// object at once. Every call is recorded for the suites to check.

#include "FakeEngineAccess.h"
#include "KxObjectNtf.h"

#include <vector>

namespace KxTest {

class FakeCopyEngine : public FakeEngineAccess {
public:
    struct CopyCall {
        uint32_t flags = 0;
        bool withSource = false;
        Kx::Guid destination;
        std::vector<Kx::Guid> ids;
        bool move = false;
        uint8_t start = 0;
        uint8_t share = 0;
        Kx::Result result = Kx::KX_OK;
    };

    FakeCopyEngine() = default;

    Kx::Result CopyObjects(uint32_t flags, IKxObject* sourceContainer, IKxObject* destination, IKxObjectList* objects,
                           IKxObjectManagerNtf* sink, IKxStorageSession* session, bool move, uint8_t* progress,
                           uint8_t share) override;
    Kx::Result AddObjectToContainer(uint32_t flags, IKxObject* destination, IKxObject* object, Kx::Guid* newId,
                                    IKxStorageSession* session, bool move) override;

    // Types of the items whose moved sources go at once through the source
    // container (the engine's file, audio, video and image types).
    std::vector<Kx::Guid> mediaTypes;
    std::vector<CopyCall> copyCalls;
    int addCalls = 0;

protected:
    ~FakeCopyEngine() override = default;
};

} // namespace KxTest

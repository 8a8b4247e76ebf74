// The two parser modules as the engine sees them: loaded from their files,
// their four exports called with a recording registrar.
#include "KxNumberList.h"
#include "KxParamList.h"
#include "KxParserIds.h"
#include "KxParserPluginItf.h"
#include "KxPluginExports.h"
#include "KxToolOutput.h"
#include "KxString.h"
#include "KxStringList.h"
#include "KxVariant.h"
#include "KxTestModule.h"

#include <gtest/gtest.h>


#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Kx::Parsers;
using Kx::Guid;

namespace {

// Loads the two built modules, fetches their exports by name and checks what each does with a
// registrar, a version buffer or an object query. A recording registrar copies the arguments of
// each registration into a Call, so order, parameters and extensions can be compared once the
// export has returned. A throwing registrar covers the error path through the same two exports.
// The expected ids and their order are held per module, and the tests loop over both modules where
// the rule is common to them.
struct Call {
    Guid category, classId;
    std::vector<uint32_t> paramIds;
    Guid type, format;
    uint32_t record = 0;
    std::vector<std::u16string> extensions;
};

class RecordingRegistrar : public CKxSingleInterfaceT<IKxPluginRegister> {
public:
    // Copies everything out of the parameter list during the call, so the recorded data does not
    // depend on the module's objects afterwards. The checks are non-fatal, and a bad row is still
    // recorded.
    Kx::Result RegisterPlugin(Guid category, Guid classId, IKxParamList* params) override
    {
        Call call{category, classId, {}, {}, {}, 0, {}};
        CKxPtr<IKxList<uint32_t>> ids;
        EXPECT_EQ(params->GetParamIds(ids.ResetForOutput()), Kx::KX_OK);
        for (uint32_t i = 0; i < ids->GetCount(); ++i) {
            uint32_t id = 0;
            EXPECT_EQ(ids->GetAt(i, &id), Kx::KX_OK);
            call.paramIds.push_back(id);
        }
        CKxPtr<IKxVariant> value;
        // Parameter 1 is the type and 2 the format, both as Guids; parameter 3 is a record whose
        // payload is the list of extensions.
        EXPECT_EQ(params->GetParam(1, value.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(value->GetGuid(&call.type), Kx::KX_OK);
        EXPECT_EQ(params->GetParam(2, value.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(value->GetGuid(&call.format), Kx::KX_OK);
        EXPECT_EQ(params->GetParam(3, value.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(value->GetType(), 80u);
        // The caller supplies the list, and the variant fills it from the record.
        CKxPtr<CKxStringList> list(new CKxStringList());
        Guid recordId;
        EXPECT_EQ(value->GetObjectRecord(&call.record, &recordId, static_cast<IKxStringList*>(list.Get())), Kx::KX_OK);
        EXPECT_EQ(recordId, Guid());
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            CKxPtr<IKxString> text;
            EXPECT_EQ(list->GetAt(i, text.ResetForOutput()), Kx::KX_OK);
            // Copied into an own string because text is released at the end of each turn.
            call.extensions.emplace_back(text->GetString());
        }
        registered.push_back(call);
        // The call was just appended, so size minus one is its index. With three answers, calls 0,
        // 1 and 2 take one each and call 3 starts again at the first.
        return answers.empty() ? Kx::KX_OK : answers[(registered.size() - 1) % answers.size()];
    }
    Kx::Result UnregisterPlugin(Guid category, Guid classId) override
    {
        // Checked on the spot because only the class id is kept; for registrations the category is
        // recorded and compared by the test.
        EXPECT_EQ(category, Kx::Plugin::kCategoryParser);
        unregistered.push_back(classId);
        // Counts unregistrations separately, so the script starts from its first answer again even
        // after a registration run.
        return answers.empty() ? Kx::KX_OK : answers[(unregistered.size() - 1) % answers.size()];
    }

    std::vector<Call> registered;
    std::vector<Guid> unregistered;
    std::vector<Kx::Result> answers; // per call, in turn; none: KX_OK
};

using KxTest::Module;

// Two lists are needed because a module may unregister in another order than it registers.
struct ModuleCase {
    const char* path;
    std::vector<Guid> registerOrder;
    std::vector<Guid> unregisterOrder;
};

const ModuleCase kImage{KX_IMAGE_PARSER_MODULE,
                        {kClassPng, kClassJpeg, kClassGif, kClassBmp},
                        {kClassPng, kClassJpeg, kClassGif, kClassBmp}};
// The orders differ among the first six: wma moves from fourth place to second and mp4 from third
// to sixth. From mpg onwards they are the same.
const ModuleCase kAV{KX_AV_PARSER_MODULE,
                     {kClassM4a, kClass3gp, kClassMp4, kClassWma, kClassWmv, kClassAsf, kClassMpg, kClassAvi, kClassMp3,
                      kClassAac, kClassWav, kClassMov, kClassAiff, kClassMka, kClassMkv},
                     {kClassM4a, kClassWma, kClass3gp, kClassWmv, kClassAsf, kClassMp4, kClassMpg, kClassAvi, kClassMp3,
                      kClassAac, kClassWav, kClassMov, kClassAiff, kClassMka, kClassMkv}};

} // namespace

TEST(ParserModules, RegisterEveryRowInTableOrderWithExactlyThreeParameters)
{
    for (const ModuleCase& c : {kImage, kAV}) {
        SCOPED_TRACE(c.path);
        Module module(c.path);
        ASSERT_TRUE(module.Loaded());
        auto reg = module.Get<Kx::Plugin::RegisterFn>("KxRegister");
        ASSERT_NE(reg, nullptr);
        RecordingRegistrar registrar;
        EXPECT_EQ(reg(&registrar), Kx::KX_OK);
        // Fatal on purpose, since the loop below indexes the recorded calls by the expected count.
        ASSERT_EQ(registrar.registered.size(), c.registerOrder.size());
        for (size_t i = 0; i < c.registerOrder.size(); ++i) {
            const Call& call = registrar.registered[i];
            EXPECT_EQ(call.category, Kx::Plugin::kCategoryParser);
            EXPECT_EQ(call.classId, c.registerOrder[i]) << i;
            // Compares the whole list, so an extra, missing or reordered parameter fails as well.
            EXPECT_EQ(call.paramIds, (std::vector<uint32_t>{1, 2, 3}));
            EXPECT_EQ(call.record, 16u);
        }
    }
    // Rows with more than one extension keep their order; sharing a row
    // means sharing its format and type.
    RecordingRegistrar image, av;
    // Both modules stay loaded together here, each with its own registrar, so their rows cannot
    // mix.
    Module imageModule(kImage.path), avModule(kAV.path);
    ASSERT_EQ(imageModule.Get<Kx::Plugin::RegisterFn>("KxRegister")(&image), Kx::KX_OK);
    ASSERT_EQ(avModule.Get<Kx::Plugin::RegisterFn>("KxRegister")(&av), Kx::KX_OK);
    // The indexes follow registerOrder: image row 1 is jpeg, and AV rows 0, 1 and 14 are m4a, 3gp
    // and mkv. Inserting a row in front of them shifts these numbers.
    EXPECT_EQ(image.registered[1].extensions, (std::vector<std::u16string>{u"jpg", u"jpeg", u"jpe", u"jfif"}));
    EXPECT_EQ(image.registered[1].format, kFormatJpeg);
    EXPECT_EQ(image.registered[1].type, kTypeImage);
    EXPECT_EQ(av.registered[1].extensions, (std::vector<std::u16string>{u"3gp", u"3gpp", u"3g2"}));
    EXPECT_EQ(av.registered[1].type, kTypeVideo);
    EXPECT_EQ(av.registered[0].extensions, (std::vector<std::u16string>{u"m4a", u"m4p"}));
    EXPECT_EQ(av.registered[0].format, kFormatM4a);
    EXPECT_EQ(av.registered[0].type, kTypeAudio);
    EXPECT_EQ(av.registered[14].extensions, (std::vector<std::u16string>{u"mkv"}));
    EXPECT_EQ(av.registered[14].format, kFormatMkv);
}

TEST(ParserModules, UnregisterEveryClassInTheModulesOrder)
{
    for (const ModuleCase& c : {kImage, kAV}) {
        Module module(c.path);
        ASSERT_TRUE(module.Loaded());
        RecordingRegistrar registrar;
        EXPECT_EQ(module.Get<Kx::Plugin::UnregisterFn>("KxUnregister")(&registrar), Kx::KX_OK);
        // Comparing the vectors checks the count together with the order, so a class removed twice
        // or left out is caught.
        EXPECT_EQ(registrar.unregistered, c.unregisterOrder);
    }
}

TEST(ParserModules, ARegistrarFailureIsAnsweredAfterEveryRowWasTried)
{
    Module module(kAV.path);
    ASSERT_TRUE(module.Loaded());
    RecordingRegistrar registrar;
    // Repeated over fifteen rows, the second call is the first to fail, with EKX_DATABASE_BUSY,
    // and the fifteenth ends on EKX_FAILED. The expected answer is therefore the first failure and
    // not the last.
    registrar.answers = {Kx::KX_OK, Kx::EKX_DATABASE_BUSY, Kx::EKX_FAILED};
    EXPECT_EQ(module.Get<Kx::Plugin::RegisterFn>("KxRegister")(&registrar), Kx::EKX_DATABASE_BUSY);
    // All fifteen rows were offered although the second one failed.
    EXPECT_EQ(registrar.registered.size(), 15u);
    EXPECT_EQ(module.Get<Kx::Plugin::UnregisterFn>("KxUnregister")(&registrar), Kx::EKX_DATABASE_BUSY);
    EXPECT_EQ(registrar.unregistered.size(), 15u);
    EXPECT_EQ(module.Get<Kx::Plugin::RegisterFn>("KxRegister")(nullptr), Kx::EKX_INVALID_POINTER);
}

// A registrar that throws: the module was built apart from us (hidden
// symbols, its own copy of the framework), and still nothing it is handed
// crosses back out of an export.
class ThrowingRegistrar : public CKxSingleInterfaceT<IKxPluginRegister> {
public:
    enum class Throw { Result, Memory, Other };
    explicit ThrowingRegistrar(Throw what) : m_what(what) {}
    Kx::Result RegisterPlugin(Guid, Guid, IKxParamList*) override { return Raise(); }
    Kx::Result UnregisterPlugin(Guid, Guid) override { return Raise(); }
    int calls = 0;

private:
    // Counts before throwing, so calls shows how many rows were tried even though none returned
    // normally.
    Kx::Result Raise()
    {
        ++calls;
        switch (m_what) {
        case Throw::Result:
            throw Kx::EKX_DATABASE_FULL;
        case Throw::Memory:
            throw std::bad_alloc();
        case Throw::Other:
            break;
        }
        throw std::runtime_error("registrar fault");
    }
    Throw m_what;
};

TEST(ParserModules, WhatARegistrarThrowsIsAnsweredAsACodeAfterEveryRow)
{
    const std::pair<ThrowingRegistrar::Throw, Kx::Result> cases[] = {
        {ThrowingRegistrar::Throw::Result, Kx::EKX_DATABASE_FULL},
        {ThrowingRegistrar::Throw::Memory, Kx::EKX_NOT_ENOUGH_MEMORY},
        {ThrowingRegistrar::Throw::Other, Kx::EKX_UNKNOWN_ERROR},
    };
    for (const ModuleCase& c : {kImage, kAV}) {
        Module module(c.path);
        ASSERT_TRUE(module.Loaded());
        for (const auto& [what, code] : cases) {
            // A new registrar for each case starts the count at zero.
            ThrowingRegistrar registrar(what);
            EXPECT_EQ(module.Get<Kx::Plugin::RegisterFn>("KxRegister")(&registrar), code) << c.path;
            EXPECT_EQ(module.Get<Kx::Plugin::UnregisterFn>("KxUnregister")(&registrar), code) << c.path;
            // One call per row for each of the two exports: 8 for the image module and 30 for the
            // AV module. A loop that stopped at the first throw would leave it at 2.
            EXPECT_EQ(registrar.calls, static_cast<int>(2 * c.registerOrder.size()));
        }
    }
}

TEST(ParserModules, VersionRecordIsTwoThreeBuild13506)
{
    for (const ModuleCase& c : {kImage, kAV}) {
        Module module(c.path);
        ASSERT_TRUE(module.Loaded());
        uint8_t bytes[8];
        // The fill value shows which bytes the export wrote.
        std::memset(bytes, 0xEE, sizeof bytes);
        EXPECT_EQ(module.Get<Kx::Plugin::GetModuleVersionFn>("KxGetModuleVersion")(
                      reinterpret_cast<KxModuleVersion*>(bytes)),
                  Kx::KX_OK);
        // Major 2 and minor 3 come first, then the build with its low byte first: 0x34C2 is 13506.
        // The last two bytes must still hold the fill, so the export may write no more than six.
        const uint8_t expected[8] = {0x02, 0x03, 0xC2, 0x34, 0x00, 0x00, 0xEE, 0xEE};
        EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    }
}

TEST(ParserModules, OnlyTheFourExportsAreDynamicSymbols)
{
    for (const ModuleCase& c : {kImage, kAV}) {
        const std::string symbols =
            KxTest::ToolOutput(std::string("nm -D --defined-only '") + c.path + "' | awk '{print $3}' | grep -v '^$' | sort");
        EXPECT_EQ(symbols, "KxGetModuleVersion\nKxLoadObject\nKxRegister\nKxUnregister\n") << c.path;
    }
}

TEST(ParserModules, LoadObjectAnswersTheParserInterfaceOfEveryClassAndNothingElse)
{
    for (const ModuleCase& c : {kImage, kAV}) {
        Module module(c.path);
        ASSERT_TRUE(module.Loaded());
        auto load = module.Get<Kx::Plugin::LoadObjectFn>("KxLoadObject");
        for (const Guid& classId : c.registerOrder) {
            IParserPlugin* parser = nullptr;
            ASSERT_EQ(load(classId, IID_IParserPlugin, reinterpret_cast<void**>(&parser)), Kx::KX_OK);
            ASSERT_NE(parser, nullptr);
            // Release returning zero shows that exactly one reference was handed out, and it also
            // destroys the object.
            EXPECT_EQ(parser->Release(), 0u); // the one reference handed out
            // Preset to a non-null value so that clearing on failure can be seen.
            void* other = &parser;
            EXPECT_EQ(load(classId, IID_IKxResStream, &other), Kx::EKX_NOT_SUPPORTED_INTERFACE);
            EXPECT_EQ(other, nullptr);
        }
        // A class id of the other module, or of nobody.
        void* out = &out;
        // Comparing the path pointers is enough, because the copies of kImage and kAV made for the
        // loop keep the same pointers.
        EXPECT_EQ(load(c.path == kImage.path ? kClassMp3 : kClassPng, IID_IParserPlugin, &out), Kx::EKX_NOT_FOUND);
        EXPECT_EQ(out, nullptr);
        // For the AV module the png id is unknown as well, yet the answer is EKX_INVALID_POINTER:
        // the output pointer is checked before the class is looked up.
        EXPECT_EQ(load(kClassPng, IID_IParserPlugin, nullptr), Kx::EKX_INVALID_POINTER);
    }
}

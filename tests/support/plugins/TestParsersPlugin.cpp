// Test plug-in with three parser classes that record their calls in the
// object they fill (MediaPluginIds.h).
#include "KxMediaIds.h"
#include "KxParserPluginItf.h"
#include "KxResStream.h"
#include "KxString.h"
#include "KxStringList.h"
#include "MediaPluginIds.h"
#include "TestPluginObjects.h"

#include <string>
#include <vector>

using namespace KxTestPlugins;

namespace {

// The GetType value that Parse logs as "guid"; a hint of another type is logged as "text" without
// a look at its content.
constexpr uint32_t kVariantGuid = 28;

// The parser classes differ only in the name and result given here. Calls are logged in the target
// object, not in the parser, so one log can gather the calls of several parsers in their order.
class RecordingParser : public CKxSingleInterfaceT<IParserPlugin> {
public:
    RecordingParser(const char* name, Kx::Result result) : m_name(name), m_result(result) {}

    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override
    {
        if (!stream || !target)
            return Kx::EKX_INVALID_PARAMETER;
        return Kx::Guard([&] {
            // The new object goes to the caller's pointer before anything is read, so a parser
            // that reports failure still hands back an object with its log. An object passed in is
            // kept and its log grows.
            if (!*target) {
                CKxPtr<CKxGenObject> made(new CKxGenObject());
                Kx::CheckResult(made->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(target)));
            }
            return Record(stream, hint ? (hint->GetType() == kVariantGuid ? "guid" : "text") : "none", *target);
        });
    }
    Kx::Result Generate(IKxObject*, IKxResStream**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result WriteMetadata(IKxObject*, IKxResStream*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result GetPropInfoList(IKxPropInfoList**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result ParseInto(IKxResStream* stream, IKxObject* object) override
    {
        if (!stream || !object)
            return Kx::EKX_INVALID_PARAMETER;
        // "into" stands where Parse puts the hint kind, so the log tells the two calls apart.
        return Kx::Guard([&] { return Record(stream, "into", object); });
    }

private:
    // Reads a byte, fetches the old log, appends an entry and stores it, and only then returns
    // m_result, so a failing parser's call is logged too. If mp3 reads "A" without a hint and jpeg
    // then reads "B" with a GUID hint, the log is "mp3:none:A;jpeg:guid:B;".
    Kx::Result Record(IKxResStream* stream, const char* kind, IKxObject* target)
    {
        char first = '-';
        uint32_t len = 1;
        Kx::CheckResult(stream->Read(&len, &first, 0));
        // len now holds the count read. At the end of the stream it is 0, and the entry shows "-"
        // in place of a byte.
        if (len == 0)
            first = '-';
        std::u16string log;
        CKxPtr<IKxVariant> old;
        CKxPtr<IKxString> text;
        // If any step finds nothing, as on the first call for an object, log stays empty and a new
        // one is begun.
        if (Kx::Succeeded(target->GetProperty(kParseLog, old.ResetForOutput())) && old
            && Kx::Succeeded(old->GetString(text.ResetForOutput())) && text && text->GetString())
            log = text->GetString();
        for (const char c : m_name + ":" + kind + ":" + std::string(1, first) + ";")
            log.push_back(static_cast<char16_t>(c));
        CKxPtr<CKxString> now(new CKxString(log.c_str()));
        CKxVariant value;
        Kx::CheckResult(value.SetString(now));
        Kx::CheckResult(target->SetProperty(kParseLog, &value));
        return m_result;
    }

    std::string m_name;
    Kx::Result m_result;
};

// One row of the registration table. A null format means that none is registered; extensions may
// be empty.
struct ParserClass {
    Kx::Guid classId;
    Kx::Guid type;
    Kx::Guid format;
    std::vector<const char16_t*> extensions;
};

const std::vector<ParserClass>& Classes()
{
    // Built on the first call and then kept for later ones.
    static const std::vector<ParserClass> classes{
        {kMp3ParserClass, Kx::Media::kTypeAudio, Kx::Media::kFormatMp3, {u"MP3"}},
        {kJpegParserClass, Kx::Media::kTypeImage, Kx::Media::kFormatJpeg, {u"jpg", u"jpeg"}},
        {kNoteParserClass, Kx::Media::kTypeFile, Kx::Guid(), {u"note"}},
        {kClipParserClass, Kx::Media::kTypeVideo, Kx::Media::kFormatJpeg, {}},
    };
    return classes;
}

} // namespace

// Registers every row of Classes(). A row added there also needs a branch in KxLoadObject, or its
// class is registered but loading it gives EKX_NOT_FOUND.
KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    return Kx::Guard([&] {
        Registrations done(registrar);
        for (const ParserClass& c : Classes()) {
            CKxPtr<CKxParamList> params(new CKxParamList());
            SetGuidParam(params, Kx::Plugin::kParamType, c.type);
            if (!c.format.IsNull())
                SetGuidParam(params, Kx::Plugin::kParamFormat, c.format);
            CKxPtr<CKxStringList> extensions(new CKxStringList());
            for (const char16_t* e : c.extensions)
                Kx::CheckResult(extensions->Add(e));
            CKxVariant list;
            // The list is passed even when it is empty, as for the clip parser, whereas a null
            // format is left out.
            Kx::CheckResult(list.SetObjectRecord(0, IID_IKxStringList, extensions->Unknown()));
            Kx::CheckResult(params->SetParam(Kx::Plugin::kParamExtensions, &list));
            // A refused registration does not end the loop: the remaining rows are still tried,
            // and the first failure is what Result() returns.
            done.Add(Kx::Plugin::kCategoryParser, c.classId, params);
        }
        return done.Result();
    });
}

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<RecordingParser> parser;
        // The names are the ones that appear in the log. Only the mp3 parser is made with a
        // failing result.
        if (classId == kMp3ParserClass)
            parser = new RecordingParser("mp3", Kx::EKX_FAILED);
        else if (classId == kJpegParserClass)
            parser = new RecordingParser("jpeg", Kx::KX_OK);
        else if (classId == kNoteParserClass)
            parser = new RecordingParser("note", Kx::KX_OK);
        else if (classId == kClipParserClass)
            parser = new RecordingParser("clip", Kx::KX_OK);
        else
            return Kx::EKX_NOT_FOUND;
        return parser->QueryInterface(iid, out);
    });
}

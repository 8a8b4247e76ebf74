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
// Engine hook-up: the engine object holds one ParserEngine, lists it as
// KxEngineParts::parserEngine (Initialize/Uninitialize) and answers
// GetParserEngine with QueryInterface(IID_IParserEngine).

#include "KxEngineAccess.h"
#include "KxEngineParts.h"
#include "KxParserPluginItf.h"
#include "KxPluginCache.h"

#include <atomic>
#include <map>
#include <set>
#include <string>

class ParserEngine : public CKxInterface<IParserEngine>, public CKxEnginePart {
public:
    // plugins: the registry the parsers come from (not owned).
    explicit ParserEngine(CKxPluginRegistry* plugins) : m_plugins(plugins) {}
    ParserEngine(const ParserEngine&) = delete;
    ParserEngine& operator=(const ParserEngine&) = delete;
    ~ParserEngine() override = default;

    // Identity: IKxUnknown and IParserEngine. The engine object owns the
    // engine; the count only tracks its users.
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override;
    uint32_t InnerAddRef() override { return ++m_count; }
    uint32_t InnerRelease() override { return --m_count; }

    // Reads the parser registrations into the maps; Kx::KX_OK also when the
    // registry cannot be asked (then nothing is parsed by choice).
    Kx::Result Initialize() override;
    // Releases the loaded parsers and empties the maps; Kx::KX_OK.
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
    // Not available yet: Kx::EKX_NOT_IMPLEMENTED.
    Kx::Result StartBackgroundParse(IKxUnknown* objects, IKxUnknown* storage) override;

    // The extension of a file name or hint text: after its last '.', or the
    // whole text without one; lower-cased.
    static std::u16string ExtensionOf(const std::u16string& name);

private:
    // The class for the hint; a null GUID when the fall-back must run.
    Kx::Guid ChooseClass(IKxVariant* hint) const;
    Kx::Result Instance(const Kx::Guid& classId, IParserPlugin** out);
    // Tries every registered parser on the stream from its start.
    template <class Call>
    Kx::Result FallBack(IKxResStream* stream, Call&& call);
    Kx::Result ParserOfObject(IKxObject* object, IParserPlugin** out);

    CKxPluginRegistry* m_plugins;
    std::atomic<uint32_t> m_count{0};
    std::map<Kx::Guid, Kx::Guid> m_formats;                  // format -> class
    std::map<std::u16string, Kx::Guid> m_extensions;         // extension -> class
    std::map<Kx::Guid, std::set<Kx::Guid>> m_types;          // media type -> formats
    std::map<std::u16string, Kx::Guid> m_extensionFormats;   // extension -> format
    std::map<std::u16string, Kx::Guid> m_extensionTypes;     // extension -> media type
    CKxPluginCache<IParserPlugin> m_cache;
};

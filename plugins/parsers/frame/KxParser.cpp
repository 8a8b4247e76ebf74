#include "KxParser.h"

#include "KxObjectItf.h"

namespace {
std::atomic<uint32_t> g_live{0};
} // namespace

CKxParser::CKxParser() { ++g_live; }

CKxParser::~CKxParser() { --g_live; }

uint32_t CKxParser::LiveObjects() { return g_live.load(); }

// The completions below stand in until the thumbnail and cover-art work
// lands: a reader's properties are already on the object, so a completion
// after a reader has nothing to add yet and answers success; the passes that
// exist only to store a picture store none and say so.
Kx::Result CKxParser::FinishAVParse(IKxResStream*, IParserAV&, IKxObject*) { return Kx::KX_OK; }

Kx::Result CKxParser::FinishImageParse(IKxResStream*, IParserImage* reader, IKxObject*, bool readerOnly)
{
    if (reader && readerOnly)
        return Kx::KX_OK;
    return Kx::EKX_NOT_IMPLEMENTED;
}

Kx::Result CKxParser::MakeVideoThumbnail(IKxResStream*, IKxObject*) { return Kx::EKX_NOT_IMPLEMENTED; }

Kx::Result CKxParserObject::InnerQueryInterface(Kx::Guid iid, void** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    if (iid != IID_IKxUnknown && iid != IID_IParserPlugin)
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    *out = static_cast<IParserPlugin*>(this);
    m_ref.Add();
    return Kx::KX_OK;
}

uint32_t CKxParserObject::InnerRelease()
{
    const uint32_t n = m_ref.Drop();
    if (n == 0)
        delete this;
    return n;
}

Kx::Result CKxParserObject::Generate(IKxObject*, IKxResStream**) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxParserObject::WriteMetadata(IKxObject*, IKxResStream*) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxParserObject::GetPropInfoList(IKxPropInfoList**) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxParserObject::ParseInto(IKxResStream*, IKxObject*) { return Kx::EKX_NOT_SUPPORTED; }

namespace Kx::Parsers {

void SetFormatOf(IKxObject* object, const Guid& format)
{
    if (object)
        IgnoreResult(object->SetFormat(format)); // the format is a stamp; the parse's answer stands
}

} // namespace Kx::Parsers

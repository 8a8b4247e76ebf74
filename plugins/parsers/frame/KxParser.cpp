#include "KxParser.h"

#include "KxObjectItf.h"

namespace {
std::atomic<uint32_t> g_live{0};
} // namespace

CKxParser::CKxParser() { ++g_live; }

CKxParser::~CKxParser() { --g_live; }

uint32_t CKxParser::LiveObjects() { return g_live.load(); }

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

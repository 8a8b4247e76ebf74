/*
 * Counts the live CKxParser objects and gives CKxParserObject's fallback answer,
 * EKX_NOT_SUPPORTED, for operations a concrete parser leaves alone.
 */
#include "KxParser.h"

#include "KxObjectItf.h"

namespace {
// Atomic, so parsers built and destroyed on different threads lose no count; LiveObjects reads a
// momentary value.
std::atomic<uint32_t> g_live{0};
} // namespace

CKxParser::CKxParser() { ++g_live; }

CKxParser::~CKxParser() { --g_live; }

uint32_t CKxParser::LiveObjects() { return g_live.load(); }

Kx::Result CKxParserObject::Generate(IKxObject*, IKxResStream**) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxParserObject::WriteMetadata(IKxObject*, IKxResStream*) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxParserObject::GetPropInfoList(IKxPropInfoList**) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxParserObject::ParseInto(IKxResStream*, IKxObject*) { return Kx::EKX_NOT_SUPPORTED; }

namespace Kx::Parsers {

void SetFormatOf(IKxObject* object, const Guid& format)
{
    // A null object is skipped silently.
    if (object)
        IgnoreResult(object->SetFormat(format)); // the format is a stamp; the parse's answer stands
}

} // namespace Kx::Parsers

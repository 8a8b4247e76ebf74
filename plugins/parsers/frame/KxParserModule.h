#pragma once
// What the four exports of a parser module do, over the module's table:
// registration of every row, withdrawal in the module's order, the version
// record and the class factory.

#include "KxModuleVersion.h"
#include "KxParser.h"
#include "KxPluginExports.h"

#include <array>
#include <span>

namespace Kx::Parsers {

// One registration: the class id, the media type and format its files get,
// and up to four lower-case extensions (unused places null).
struct ParserRow {
    Guid classId;
    Guid type;
    Guid format;
    std::array<const char16_t*, 4> extensions;
};

// Makes the parser object of a class id (count zero), or null for a class
// id the module does not have.
using MakeParserFn = CKxParserObject* (*)(const Guid& classId);

struct ParserModule {
    std::span<const ParserRow> rows;          // registration order
    std::span<const Guid> unregisterOrder;    // withdrawal order
    MakeParserFn make;
};


// Registers every row in order; every row is tried, and the first failure of
// the registrar (or EKX_INVALID_POINTER without one) is the answer.
Result RegisterModule(const ParserModule& module, IKxPluginRegister* registrar);
// Withdraws every class; the first failure is the answer, as above.
Result UnregisterModule(const ParserModule& module, IKxPluginRegister* registrar);
// The object of classId answering iid into *out. *out is null on every
// failure: EKX_NOT_FOUND for a class id the module does not have, the
// query's answer (the object is destroyed) for an interface it lacks.
Result LoadModuleObject(const ParserModule& module, const Guid& classId, const Guid& iid, void** out);

// The format registered for classId among rows; the null GUID when none.
Guid FormatOfClass(std::span<const ParserRow> rows, const Guid& classId);

} // namespace Kx::Parsers

// Defines the four exports of a parser module over the table `module()`
// answers.
#define KX_PARSER_MODULE_EXPORTS(module)                                                  \
    KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)                  \
    {                                                                                     \
        return Kx::Parsers::RegisterModule(module(), registrar);                          \
    }                                                                                     \
    KX_PLUGIN_EXPORT Kx::Result KxUnregister(IKxPluginRegister* registrar)                \
    {                                                                                     \
        return Kx::Parsers::UnregisterModule(module(), registrar);                        \
    }                                                                                     \
    KX_PLUGIN_EXPORT Kx::Result KxGetModuleVersion(KxModuleVersion* version)              \
    {                                                                                     \
        return Kx::Parsers::WriteModuleVersion(version);                                  \
    }                                                                                     \
    KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out) \
    {                                                                                     \
        return Kx::Parsers::LoadModuleObject(module(), classId, iid, out);                \
    }

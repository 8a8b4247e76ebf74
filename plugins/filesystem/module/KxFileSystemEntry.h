#pragma once
// What the three exports of KxFileSystem do: the registration of its
// classes and the class factory.
//
// Classes, in registration order: the "MyFiles" service and the multimedia
// service under the service category with parameter 1 (the computer type),
// then the Zune storage under the storage category with parameters 1 and 4
// (the multimedia service type).

#include "KxObjectItf.h"
#include "KxPluginExports.h"

#include <span>

namespace Kx::FileSystem {

// One class the factory makes. A query for an interface the new object
// lacks answers EKX_FAILED, or the query's own answer when answerLookup is
// set.
struct ClassEntry {
    Guid classId;
    IKxObject* (*make)(); // a new object without a reference (or throws); null: not built into this module
    bool answerLookup;
};

// The module's own classes.
std::span<const ClassEntry> ModuleClasses();

// Registers the three classes. A refusal of one of the services does not
// stop the others; the answer is the Zune storage's registration.
Result RegisterClasses(IKxPluginRegister* registrar);
// Withdraws the three registrations; the answer is the last one's.
Result UnregisterClasses(IKxPluginRegister* registrar);

// A new object of classId answering iid into *out (null on every failure):
//   EKX_NOT_FOUND          a class not in the table; nothing made
//   EKX_NOT_IMPLEMENTED    a class this module does not make yet
//   EKX_FAILED / the query's answer   the object lacks iid; it is
//                          uninitialised and destroyed
// Nothing thrown leaves it.
Result LoadClassObject(std::span<const ClassEntry> classes, const Guid& classId, const Guid& iid, void** out);

} // namespace Kx::FileSystem

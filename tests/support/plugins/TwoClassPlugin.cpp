// Test plug-in with two classes (a bus and a parser) and a version.
#include "KxStringList.h"
#include "TestPluginObjects.h"

#ifndef KX_TEST_VERSION_MAJOR
// The three defaults hang on the major number alone, so a build that sets KX_TEST_VERSION_MAJOR
// must set the minor and build numbers as well.
#define KX_TEST_VERSION_MAJOR 2
#define KX_TEST_VERSION_MINOR 3
#define KX_TEST_VERSION_BUILD 7
#endif

using namespace KxTestPlugins;

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    return Kx::Guard([&] {
        Registrations done(registrar);

        CKxPtr<CKxParamList> bus(new CKxParamList());
        SetGuidParam(bus, Kx::Plugin::kParamType, kBusType);
        SetGuidParam(bus, Kx::Plugin::kParamFormat, kBusFormat);
        CKxVariant attributes;
        Kx::CheckResult(attributes.SetUInt32(kBusAttributes));
        Kx::CheckResult(bus->SetParam(Kx::Plugin::kParamAttributes, &attributes));
        // If this registration is refused, the parser below is still registered, and the bus
        // failure is the one returned.
        done.Add(Kx::Plugin::kCategoryBus, kBusClass, bus);

        CKxPtr<CKxParamList> parser(new CKxParamList());
        SetGuidParam(parser, Kx::Plugin::kParamType, kParserMediaClass);
        SetGuidParam(parser, Kx::Plugin::kParamFormat, kParserFormat);
        CKxPtr<CKxStringList> extensions(new CKxStringList());
        for (const char16_t* e : kParserExtensions)
            Kx::CheckResult(extensions->Add(e));
        CKxVariant list;
        Kx::CheckResult(list.SetObjectRecord(0, IID_IKxStringList, extensions->Unknown()));
        Kx::CheckResult(parser->SetParam(Kx::Plugin::kParamExtensions, &list));
        done.Add(Kx::Plugin::kCategoryParser, kParserClass, parser);
        return done.Result();
    });
}

// Must name the same category and class pairs as KxRegister, or a class stays registered. The
// parser is removed even when removing the bus fails; the first failure is returned.
KX_PLUGIN_EXPORT Kx::Result KxUnregister(IKxPluginRegister* registrar)
{
    Registrations done(registrar);
    done.Remove(Kx::Plugin::kCategoryBus, kBusClass);
    done.Remove(Kx::Plugin::kCategoryParser, kParserClass);
    return done.Result();
}

KX_PLUGIN_EXPORT Kx::Result KxGetModuleVersion(KxModuleVersion* version)
{
    if (!version)
        return Kx::EKX_INVALID_POINTER;
    version->major = KX_TEST_VERSION_MAJOR;
    version->minor = KX_TEST_VERSION_MINOR;
    version->build = KX_TEST_VERSION_BUILD;
    return Kx::KX_OK;
}

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    // The class is checked before the output pointer: an unknown class gives EKX_NOT_FOUND even
    // with a null out, while for a known one MakeObject answers EKX_INVALID_POINTER.
    if (classId != kBusClass && classId != kParserClass)
        return Kx::EKX_NOT_FOUND;
    // Both classes yield the same kind of plain object, told apart by its id; the parser class
    // makes no working parser.
    return MakeObject(classId, iid, out);
}

#pragma once
// CObjectRegister: KxRegTool's registrar. Each class a plug-in library
// declares through it becomes one engine-control command (register or
// unregister a plug-in class) sent to the engine's control end point on a
// connection of its own, made by ConnectOrStartEngine, so an engine is
// started when none runs.

#include "KxCommand.h"
#include "KxPluginExports.h"

#include <string>

// Identity: IKxUnknown and IKxPluginRegister on one count; the last release
// deletes it.
class CObjectRegister : public CKxCountedT<Kx::RefCount, Kx::NoBase, IKxPluginRegister> {
public:
    // Made with its first reference counted.
    CObjectRegister();

    // The loaded library's full path, sent with every registration.
    void SetModulePath(std::u16string path) { m_modulePath = std::move(path); }

    // The engine's answer (the reply's status), or the failure to reach it.
    Kx::Result RegisterPlugin(Kx::Guid category, Kx::Guid classId, IKxParamList* parameters) override;
    Kx::Result UnregisterPlugin(Kx::Guid category, Kx::Guid classId) override;

private:
    ~CObjectRegister() override = default;
    Kx::Result Send(const Kx::KxCmdId& key, const Kx::Guid& category, const Kx::Guid& classId, bool withPath,
                    IKxParamList* parameters);

    std::u16string m_modulePath;
};

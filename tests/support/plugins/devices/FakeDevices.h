#pragma once
// Fakes around the managed devices: buses whose devices are phones seen
// over MTP or over the connectivity stack, protocol services of that
// stack, a file service whose volumes record their ejects, and a recording
// keep-awake. Header-only: suites make them in process; a plug-in library
// can hand them to the real engine.

#include "KxBusDeviceService.h"
#include "KxConnectivityItf.h"
#include "KxHeaderIds.h"
#include "KxKeepAwake.h"
#include "KxObjectImpl.h"
#include "KxPropInfo.h"
#include "KxString.h"
#include "KxTreeIds.h"
#include "KxVariant.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace KxFake {

// A fixed-set object (bus, device or service) with the identity and the
// children a test gives it. Children are initialised when first listed.
template <class Base>
class Node : public CKxObjectImplT<Base> {
public:
    Node(const Kx::Guid& id, const Kx::Guid& type, const Kx::Guid& format, const char16_t* name = u"")
        : m_id(id), m_type(type), m_format(format), m_name(name)
    {
    }
    Kx::Result Initialize() override
    {
        // An id given before (a managed device names its plug-in
        // services) stays.
        if (Kx::OidOf(this).IsNull())
            Kx::CheckResult(this->SetOid(m_id));
        Kx::CheckResult(this->SetType(m_type));
        Kx::CheckResult(this->SetFormat(m_format));
        Kx::CheckResult(this->SetName(m_name.c_str()));
        return Base::Initialize();
    }
    Kx::Result LoadChildren(uint32_t, IKxStorageSession* session) override
    {
        std::vector<CKxPtr<IKxObject>> children;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            children = m_children;
        }
        for (auto& child : children) {
            if (session->IsKnownObject(Kx::OidOf(child)))
                continue;
            if (m_initialised.insert(child.Get()).second)
                Kx::CheckResult(this->InitializeChild(child));
            Kx::CheckResult(session->AddObject(child, 0));
        }
        return Kx::KX_OK;
    }
    // The keys the object describes, with their description flags (bit 1:
    // writable); any other key is described as the base describes it.
    Kx::Result GetPropertyInfoImpl(Kx::PropKey key, IKxPropInfo** out) override
    {
        for (const auto& [k, flags] : described) {
            if (k == key) {
                CKxPtr<CKxPropInfo> info(new CKxPropInfo(30u, flags, u"test"));
                return info->QueryInterface(IID_IKxPropInfo, reinterpret_cast<void**>(out));
            }
        }
        return Base::GetPropertyInfoImpl(key, out);
    }
    std::vector<std::pair<Kx::PropKey, uint32_t>> described;

    void Add(IKxObject* child)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_children.emplace_back(child);
    }
    void RemoveAll()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_children.clear();
    }
    // A property of the object's own list.
    void Put(const Kx::PropKey& key, CKxVariant value)
    {
        Kx::CheckResult(this->SetPropertyImpl(key, &value, Kx::kPropFlagsPublic));
    }

private:
    Kx::Guid m_id, m_type, m_format;
    std::u16string m_name;
    std::mutex m_lock;
    std::vector<CKxPtr<IKxObject>> m_children;
    std::set<IKxObject*> m_initialised;
};

// A bus that records the object commands it gets (the connectivity-stack
// bus hears of lock changes that way).
class Bus : public Node<CKxBusObject> {
public:
    using Node::Node;
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList*) override
    {
        std::lock_guard<std::mutex> hold(m_seenLock);
        commands.push_back(command.number);
        return Kx::KX_OK;
    }
    std::vector<uint32_t> Commands()
    {
        std::lock_guard<std::mutex> hold(m_seenLock);
        return commands;
    }

private:
    std::mutex m_seenLock;
    std::vector<uint32_t> commands;
};

using Device = Node<CKxDeviceObject>;
using Service = Node<CKxServiceObject>;

// A protocol service of the connectivity stack: sessions, device
// information (the values it writes into the device), the phone-link
// status and OBEX file transfer, each call counted.
class ProtocolService : public CKxObjectImplT<Node<CKxServiceObject>, IKxProtocol, IKxDeviceInfo, IKxDeviceStatus,
                                              IKxProtocolOBEXFT> {
public:
    ProtocolService(const Kx::Guid& id, const Kx::Guid& format)
        : CKxObjectImplT(id, Kx::Tree::kTypeProtocolService, format, u"protocol")
    {
    }

    // IKxProtocol and IKxProtocolOBEXFT
    Kx::Result OpenSession(uint32_t* handle, uint32_t) override
    {
        *handle = ++opened;
        ++open;
        return Kx::KX_OK;
    }
    Kx::Result CloseSession(uint32_t) override
    {
        --open;
        return Kx::KX_OK;
    }
    Kx::Result ReleaseDevice() override
    {
        ++releases;
        return Kx::KX_OK;
    }
    // IKxDeviceInfo
    Kx::Result ReadDeviceInfo(uint32_t, IKxObject* device) override
    {
        if (Kx::Failed(infoAnswer))
            return infoAnswer;
        for (auto& [key, text] : info) {
            CKxVariant v(text.c_str());
            Kx::CheckResult(device->SetPropertyImpl(key, &v, Kx::kPropFlagsPublic));
        }
        return Kx::KX_OK;
    }
    // IKxDeviceStatus
    Kx::Result GetBatteryLevel(uint32_t, uint8_t* v) override { return Byte(v, battery); }
    Kx::Result GetChargingStatus(uint32_t, uint8_t* v) override { return Byte(v, charging); }
    Kx::Result GetNetworkLevel(uint32_t, uint8_t* v) override { return Byte(v, network); }
    Kx::Result GetPublicId(uint32_t, IKxData*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result SubscribeBattery(uint32_t, IKxDeviceStatusNtf* s) override { return Sub(s); }
    Kx::Result UnsubscribeBattery(uint32_t, IKxDeviceStatusNtf*) override { return Unsub(); }
    Kx::Result SubscribeNetwork(uint32_t, IKxDeviceStatusNtf* s) override { return Sub(s); }
    Kx::Result UnsubscribeNetwork(uint32_t, IKxDeviceStatusNtf*) override { return Unsub(); }
    Kx::Result SubscribeNewMessages(uint32_t, IKxDeviceStatusNtf* s) override { return Sub(s); }
    Kx::Result UnsubscribeNewMessages(uint32_t, IKxDeviceStatusNtf*) override { return Unsub(); }
    // IKxProtocolOBEXFT
    Kx::Result StartServiceUpdate(uint32_t, IKxObject*) override
    {
        return updateSink ? updateSink->OnServiceUpdateProgress(3, 7) : Kx::EKX_FAILED;
    }
    Kx::Result GetServiceUpdateState(uint32_t, bool* first, bool* second) override
    {
        *first = true;
        *second = false;
        return Kx::KX_OK;
    }
    Kx::Result SetServiceUpdateSink(uint32_t, IKxDeviceServiceUpdateNtf* sink) override
    {
        updateSink = sink;
        return Kx::KX_OK;
    }
    Kx::Result GetImsi(uint32_t, IKxString** out) override
    {
        CKxPtr<CKxString> text(new CKxString(u"244070000000001"));
        return text->QueryInterface(IID_IKxString, reinterpret_cast<void**>(out));
    }

    std::vector<std::pair<Kx::PropKey, std::u16string>> info; // what ReadDeviceInfo writes
    Kx::Result infoAnswer = Kx::KX_OK;
    uint8_t battery = 80, charging = 1, network = 4;
    std::atomic<uint32_t> opened{0};
    std::atomic<int> open{0};
    std::atomic<int> releases{0};
    std::atomic<int> subscribed{0};
    IKxDeviceServiceUpdateNtf* updateSink = nullptr;
    IKxDeviceStatusNtf* statusSink = nullptr;

private:
    static Kx::Result Byte(uint8_t* out, uint8_t v)
    {
        *out = v;
        return Kx::KX_OK;
    }
    Kx::Result Sub(IKxDeviceStatusNtf* sink)
    {
        statusSink = sink;
        ++subscribed;
        return Kx::KX_OK;
    }
    Kx::Result Unsub()
    {
        --subscribed;
        return Kx::KX_OK;
    }
};

// A volume of the computer: its mount id and the ejects it was asked for;
// the first `failures` ejects fail.
class Volume : public Node<CKxServiceObject> {
public:
    Volume(const Kx::Guid& id, const char16_t* mountId) : Node(id, Kx::Guid(), Kx::Guid(), u"volume")
    {
        m_mountId = mountId;
    }
    Kx::Result Initialize() override
    {
        Kx::CheckResult(Node::Initialize());
        CKxVariant v(m_mountId.c_str());
        return SetPropertyImpl(Kx::Tree::kKeyMountUniqueId, &v, Kx::kPropFlagsPublic);
    }
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList*) override
    {
        if (command != Kx::Tree::kCommandEject)
            return Kx::EKX_NOT_SUPPORTED;
        ++ejects;
        return failures.fetch_sub(1) > 0 ? Kx::EKX_FAILED : Kx::KX_OK;
    }
    std::atomic<int> ejects{0};
    std::atomic<int> failures{0};

private:
    std::u16string m_mountId;
};

// Counts the holds it gave out and how many are alive.
class RecordingKeepAwake : public Kx::Shell::KeepAwake {
public:
    std::unique_ptr<Kx::Shell::KeepAwakeHold> Acquire(const std::string&) override
    {
        ++taken;
        return std::make_unique<Hold>(*this);
    }
    int Held() const { return held.load(); }

    std::atomic<int> taken{0};
    std::atomic<int> held{0};

private:
    class Hold : public Kx::Shell::KeepAwakeHold {
    public:
        explicit Hold(RecordingKeepAwake& owner) : m_owner(owner) { ++m_owner.held; }
        ~Hold() override { --m_owner.held; }

    private:
        RecordingKeepAwake& m_owner;
    };
};

} // namespace KxFake

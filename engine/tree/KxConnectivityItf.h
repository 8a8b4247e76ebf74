#pragma once
// The interfaces of the phone-connectivity stack, a bus plug-in of its own
// whose "physical" devices carry protocol services. The managed bus and the
// managed devices make only the calls declared here; the stack implements
// them, the managed device implements the two sinks. Without the stack the
// engine still runs: no "physical" device appears.

#include "KxObjectItf.h"
#include "KxUnknown.h"

class IKxData;
class IKxString;

inline constexpr Kx::Guid IID_IKxProtocol = Kx::Guid::FromString("{D2B243C6-39A2-2126-2374-B7E6A20B70B8}");
inline constexpr Kx::Guid IID_IKxDeviceInfo = Kx::Guid::FromString("{AC3841E9-E43E-7FFD-4717-D3A669823BBA}");
inline constexpr Kx::Guid IID_IKxProtocolOBEXFT = Kx::Guid::FromString("{58784D2E-07FF-93C4-995A-BFFBC69B2E82}");
inline constexpr Kx::Guid IID_IKxDeviceStatus = Kx::Guid::FromString("{93D0438A-5B52-B216-7C48-4302E620609A}");
// The ids of the two sinks the managed device offers the stack
// (IID_IKxDeviceServiceUpdateNtf, IID_IKxDeviceStatusNtf) are in KxIids.h.

// A protocol service of a phone: sessions on the phone over that protocol.
class IKxProtocol : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxProtocol)
    virtual Kx::Result OpenSession(uint32_t* handle, uint32_t reserved) = 0;
    virtual Kx::Result CloseSession(uint32_t handle) = 0;
    // The stack lets go of its own use of the phone.
    virtual Kx::Result ReleaseDevice() = 0;
};

// Fills a device object's properties from what the phone tells.
class IKxDeviceInfo : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDeviceInfo)
    virtual Kx::Result ReadDeviceInfo(uint32_t handle, IKxObject* device) = 0;
};

class IKxDeviceServiceUpdateNtf : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDeviceServiceUpdateNtf)
    virtual Kx::Result OnServiceUpdateProgress(uint32_t first, uint32_t second) = 0;
};

class IKxDeviceStatusNtf : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDeviceStatusNtf)
    virtual Kx::Result OnStatusPair(uint8_t first, uint8_t second) = 0;
    virtual Kx::Result OnStatusByte(uint8_t value) = 0;
    virtual Kx::Result OnStatusOther() = 0;
};

// OBEX file transfer: device-service updates and the SIM's IMSI.
class IKxProtocolOBEXFT : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxProtocolOBEXFT)
    virtual Kx::Result OpenSession(uint32_t* handle, uint32_t reserved) = 0;
    virtual Kx::Result CloseSession(uint32_t handle) = 0;
    virtual Kx::Result StartServiceUpdate(uint32_t handle, IKxObject* device) = 0;
    virtual Kx::Result GetServiceUpdateState(uint32_t handle, bool* first, bool* second) = 0;
    virtual Kx::Result SetServiceUpdateSink(uint32_t handle, IKxDeviceServiceUpdateNtf* sink) = 0;
    virtual Kx::Result GetImsi(uint32_t handle, IKxString** out) = 0;
};

// The phone-link status protocol: levels, charging, public id, and the
// three kinds of status events.
class IKxDeviceStatus : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDeviceStatus)
    virtual Kx::Result GetBatteryLevel(uint32_t handle, uint8_t* value) = 0;
    virtual Kx::Result GetChargingStatus(uint32_t handle, uint8_t* value) = 0;
    virtual Kx::Result GetNetworkLevel(uint32_t handle, uint8_t* value) = 0;
    virtual Kx::Result GetPublicId(uint32_t handle, IKxData* out) = 0;
    virtual Kx::Result SubscribeBattery(uint32_t handle, IKxDeviceStatusNtf* sink) = 0;
    virtual Kx::Result UnsubscribeBattery(uint32_t handle, IKxDeviceStatusNtf* sink) = 0;
    virtual Kx::Result SubscribeNetwork(uint32_t handle, IKxDeviceStatusNtf* sink) = 0;
    virtual Kx::Result UnsubscribeNetwork(uint32_t handle, IKxDeviceStatusNtf* sink) = 0;
    virtual Kx::Result SubscribeNewMessages(uint32_t handle, IKxDeviceStatusNtf* sink) = 0;
    virtual Kx::Result UnsubscribeNewMessages(uint32_t handle, IKxDeviceStatusNtf* sink) = 0;
};

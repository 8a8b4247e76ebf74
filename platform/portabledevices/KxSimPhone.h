#pragma once
// Making, changing and watching simulated phones: what the KxSimPhone tool
// and the tests use. A phone is a folder (KxSimStore.h) below the folder of
// simulated phones ($KX_SIMULATED_PHONES or the setting "SimulatedPhones");
// a back end in any process sees the changes made here.
//
// Paths in Find name objects from the device object down by their file
// names ("Phone memory/Music/song.mp3"), compared without regard to ASCII
// case.

#include "KxPdKeys.h"
#include "KxSimControl.h"
#include "KxSimIndex.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Kx::Platform::pd::sim {

class PhoneFolder;

// What a new phone is made with. The sample tree holds "Phone memory"
// (folders Music, Pictures, Videos, Playlists and Images/Contact Photo, a
// song and a picture) and "Memory card" (shown as "Memory card (E)").
struct PhoneOptions {
    std::u16string devicePath; // empty: "sim:" and the folder's name
    std::u16string manufacturer = u"Halvern";
    std::u16string model = u"Simulated phone";
    std::u16string serialNumber = u"350000000000001";
    std::u16string firmwareVersion = u"1.0.0";
    std::u16string friendlyName = u"Simulated phone";
    DeviceType type = DeviceType::Phone;
    uint32_t batteryLevel = 80;
    std::optional<std::u16string> modelCode;   // vendor device property 0xD311
    std::optional<std::u16string> productCode; // 0xD312
    std::optional<std::u16string> description; // 0xD102, kept as UTF-16 bytes with a closing NUL
    bool sampleTree = true;
    bool contacts = true; // a "Contacts" service: two contacts, a group, a calendar item
    uint64_t vendorBlobBytes = 65536; // what vendor reads deliver (a fixed pattern)
    bool icon = true;                 // a small device icon
};

// The bytes of the fixed pattern that fills sample data of n bytes.
std::string PatternBytes(uint64_t n, uint64_t seed);

class SimPhone {
public:
    static Status Create(const std::string& folder, const PhoneOptions& options, std::unique_ptr<SimPhone>* out,
                         std::string* error = nullptr);
    static Status Open(const std::string& folder, std::unique_ptr<SimPhone>* out);
    ~SimPhone();

    const std::string& Folder() const;
    Status DevicePath(std::u16string* out);
    Status SetDevicePath(const std::u16string& path);

    // ---- the tree ----
    Status SetValue(const std::u16string& id, const Kx::PropKey& key, PropValue value);
    Status RemoveValue(const std::u16string& id, const Kx::PropKey& key);
    Status AddStorage(const std::u16string& name, StorageType type, uint64_t capacity, std::u16string* id,
                      const std::u16string& description = {}, const std::u16string& fileName = {});
    Status AddFolder(const std::u16string& parent, const std::u16string& name, std::u16string* id);
    // A file with data; its format and content type follow the name's
    // extension unless extra names them.
    Status AddFile(const std::u16string& parent, const std::u16string& name, std::string_view bytes,
                   const Values& extra, std::u16string* id);
    Status AddFileFrom(const std::u16string& parent, const std::u16string& name, const std::string& localPath,
                       const Values& extra, std::u16string* id);
    // An object without data (a contact, a playlist, an empty file).
    Status AddObject(const std::u16string& parent, const Values& values, std::u16string* id);
    // A service (its object is the root of its content), listed as the
    // phone's device path + "#service:" + name.
    Status AddService(const std::u16string& name, const Kx::Guid& guid, std::u16string* objectId);
    Status SetResource(const std::u16string& id, const Kx::PropKey& key, std::string_view bytes);
    Status SetReadOnly(const std::u16string& id, bool readOnly);
    Status SetCanDelete(const std::u16string& id, bool canDelete);
    Status Remove(const std::u16string& id); // with everything below it
    Status SetVendorBlob(std::string_view bytes);

    // ---- test controls ----
    // Checks the text (KxSimControl.h) and makes it the phone's faults.
    Status SetFaults(const std::string& text, std::string* error = nullptr);
    uint64_t Counter(uint32_t slot);
    uint64_t Calls(SimCall call) { return Counter(CounterSlot(call)); }
    void ResetCounters();
    Status Unplug();
    Status Plug();
    bool IsUnplugged();

    // ---- looking ----
    Status Find(const std::u16string& path, std::u16string* id);
    Status Children(const std::u16string& id, std::vector<std::u16string>* ids);
    Status Object(const std::u16string& id, SimObject* out);
    Status ServiceObject(const std::u16string& name, std::u16string* objectId);
    Status ReadData(const std::u16string& id, std::string* bytes);
    Status ReadResource(const std::u16string& id, const Kx::PropKey& key, std::string* bytes);
    Status ReadVendorReceived(std::string* bytes);
    // Files waiting in tmp/ (data written and not committed).
    size_t PendingFiles();

private:
    explicit SimPhone(std::shared_ptr<PhoneFolder> phone);
    Status AddData(const std::u16string& parent, const std::u16string& name, const std::string& temp,
                   uint64_t size, const Values& extra, std::u16string* id);
    Status Populate(const PhoneOptions& options);
    Status ChangeObject(const std::u16string& id, const std::function<void(SimObject&)>& change);

    std::shared_ptr<PhoneFolder> m_phone;
};

} // namespace Kx::Platform::pd::sim

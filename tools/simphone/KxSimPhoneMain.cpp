// KxSimPhone: makes simulated phones and works their test controls.
//
// A phone is a folder; put it below the folder named by $KX_SIMULATED_PHONES
// (or the setting "SimulatedPhones") and the device manager lists it.

#include "KxSimPhone.h"
#include "KxString.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Kx::Platform::pd;
using namespace Kx::Platform::pd::sim;

constexpr char kUsage[] =
    "usage: KxSimPhone <command> <phone folder> [arguments]\n"
    "  create <folder> [--path P] [--manufacturer T] [--model T] [--serial T]\n"
    "         [--firmware T] [--friendly-name T] [--type N] [--battery N]\n"
    "         [--model-code T] [--product-code T] [--description T]\n"
    "         [--vendor-blob-size N] [--empty] [--no-contacts] [--no-icon]\n"
    "  set-path <folder> <device path>\n"
    "  set <folder> <manufacturer|model|serial|firmware|friendly-name|type|battery|\n"
    "               model-code|product-code|description> <value>\n"
    "  add-folder <folder> <parent path> <name>\n"
    "  add-file <folder> <parent path> <local file> [name]\n"
    "  remove <folder> <path>\n"
    "  read-only <folder> <path> on|off\n"
    "  can-delete <folder> <path> on|off\n"
    "  vendor-blob <folder> <local file>\n"
    "  icon <folder> <local file>\n"
    "  faults <folder> <faults file, or - for standard input>\n"
    "  counters <folder> [--reset]\n"
    "  unplug <folder> | plug <folder> | tree <folder>\n"
    "Paths name objects by file name from the device down: \"Phone memory/Music\".\n";

// Exit status 2 marks a command line that was not understood, while Fail's 1 marks a command that
// was understood but did not work. Both write to standard error, which leaves standard output to
// results a script can read.
int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

int Fail(const std::string& what, Status s)
{
    std::fprintf(stderr, "KxSimPhone: %s: %s\n", what.c_str(), StatusName(s));
    return 1;
}

// The command line is taken as UTF-8 and the phone works in UTF-16, so text is converted here on
// its way in and out.
std::u16string U16(const std::string& text) { return Kx::FromUtf8String(text); }
std::string U8(const std::u16string& text) { return Kx::ToUtf8String(text); }

// Binary mode keeps the bytes exactly as stored, which icons and vendor blobs need. An empty file
// gives true and an empty string.
bool ReadFile(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The whole text has to be consumed: "80" gives 80, while "80%" stops at the '%' and fails. *out
// is written even on failure, so callers use it only after true.
bool Number(const std::string& text, uint64_t* out)
{
    char* end = nullptr;
    // strtoull leaves errno alone on success, so a stale value would make a good number look out
    // of range.
    errno = 0;
    *out = std::strtoull(text.c_str(), &end, 10);
    // Without the test for '-', strtoull would take "-1" and wrap it to 18446744073709551615.
    return !text.empty() && end != nullptr && *end == '\0' && errno == 0 && text[0] != '-';
}

// The identity setting of a name, as `set` and `create` know them.
bool IdentityValue(const std::string& name, const std::string& text, Kx::PropKey* key, PropValue* value)
{
    static const std::map<std::string, Kx::PropKey> texts = {
        {"manufacturer", kDeviceManufacturer}, {"model", kDeviceModel},
        {"serial", kDeviceSerialNumber},       {"firmware", kDeviceFirmwareVersion},
        {"friendly-name", kDeviceFriendlyName}, {"model-code", VendorDeviceProperty(0xD311)},
        {"product-code", VendorDeviceProperty(0xD312)},
    };
    if (const auto it = texts.find(name); it != texts.end()) {
        *key = it->second;
        *value = PropValue::FromString(U16(text));
        return true;
    }
    uint64_t n = 0;
    // A value that is no number or exceeds 4294967295 matches no branch and reaches the final
    // false, which Run answers with the usage text.
    if ((name == "type" || name == "battery") && Number(text, &n) && n <= UINT32_MAX) {
        *key = name == "type" ? kDeviceType : kDevicePowerLevel;
        *value = PropValue::FromUInt32(static_cast<uint32_t>(n));
        return true;
    }
    if (name == "description") {
        std::vector<uint8_t> bytes;
        // The description is stored as UTF-16 bytes, low byte first, with a closing zero unit: "A"
        // becomes 41 00 00 00. The zero is appended by hand because iterating over a string does
        // not visit its terminator.
        for (char16_t c : U16(text) + u'\0') {
            bytes.push_back(static_cast<uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        *key = VendorDeviceProperty(0xD102);
        *value = PropValue::FromBytes(std::move(bytes));
        return true;
    }
    return false;
}

// All options are parsed before SimPhone::Create is called, so a bad one ends in the usage text
// with no phone made. An option given twice keeps its last value.
int Create(const std::string& folder, const std::vector<std::string>& args)
{
    PhoneOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--empty") {
            o.sampleTree = false;
            continue;
        }
        if (a == "--no-contacts") {
            o.contacts = false;
            continue;
        }
        if (a == "--no-icon") {
            o.icon = false;
            continue;
        }
        // From here on every option takes a value. The value itself is not examined for dashes, so
        // "--model --empty" sets the model to "--empty".
        if (i + 1 >= args.size() || a.rfind("--", 0) != 0)
            return Usage();
        const std::string& v = args[++i];
        uint64_t n = 0;
        // The numeric options test their value inside the condition, so "--type x" runs on to the
        // final else just as an unknown option does. The blob size may be at most 1 << 34, that is
        // 17179869184 bytes.
        if (a == "--path")
            o.devicePath = U16(v);
        else if (a == "--manufacturer")
            o.manufacturer = U16(v);
        else if (a == "--model")
            o.model = U16(v);
        else if (a == "--serial")
            o.serialNumber = U16(v);
        else if (a == "--firmware")
            o.firmwareVersion = U16(v);
        else if (a == "--friendly-name")
            o.friendlyName = U16(v);
        else if (a == "--model-code")
            o.modelCode = U16(v);
        else if (a == "--product-code")
            o.productCode = U16(v);
        else if (a == "--description")
            o.description = U16(v);
        else if (a == "--type" && Number(v, &n) && n <= UINT32_MAX)
            o.type = static_cast<DeviceType>(n);
        else if (a == "--battery" && Number(v, &n) && n <= UINT32_MAX)
            o.batteryLevel = static_cast<uint32_t>(n);
        else if (a == "--vendor-blob-size" && Number(v, &n) && n <= (1ull << 34))
            o.vendorBlobBytes = n;
        else
            return Usage();
    }
    std::unique_ptr<SimPhone> phone;
    std::string error;
    const Status s = SimPhone::Create(folder, o, &phone, &error);
    if (IsFailure(s))
        return Fail("cannot make " + folder + (error.empty() ? "" : " (" + error + ")"), s);
    // The path is read back from the phone, so a caller who gave no --path still learns it.
    // Failing to read it does not change the exit status, as the phone has been made.
    std::u16string path;
    if (IsSuccess(phone->DevicePath(&path)))
        std::printf("%s\n", U8(path).c_str());
    return 0;
}

// Prints a parent before its children, one line for each object. An object that cannot be read is
// left out together with everything below it.
void Tree(SimPhone& phone, const std::u16string& id, int depth)
{
    SimObject o;
    if (IsFailure(phone.Object(id, &o)))
        return;
    std::u16string name;
    // An object without an original file name shows its object name, or nothing when it has
    // neither.
    if (o.values.GetString(kObjectOriginalFileName, &name) != Status::Ok)
        name = o.values.Find(kObjectName) ? o.values.Find(kObjectName)->Text() : u"";
    // "%*s" with an empty string pads to the given width, so depth 3 indents by 6 spaces. The
    // temporary strings behind c_str() live until the printf call is over.
    std::printf("%*s%s  %s%s%s\n", depth * 2, "", U8(id).c_str(), U8(name).c_str(),
                o.hasData ? (" (" + std::to_string(o.dataSize) + " bytes)").c_str() : "",
                o.readOnly ? " read-only" : "");
    std::vector<std::u16string> children;
    if (IsSuccess(phone.Children(id, &children))) {
        for (const auto& child : children)
            Tree(phone, child, depth + 1);
    }
}

// Each branch tests the argument count along with the name, so a known command with the wrong
// arguments falls through to the usage text. Most branches leave their outcome in s, which the
// last line turns into the exit status.
int Run(const std::string& command, const std::string& folder, const std::vector<std::string>& args)
{
    // This has to come before Open, since the folder need not hold a phone yet.
    if (command == "create")
        return Create(folder, args);
    std::unique_ptr<SimPhone> phone;
    // Commands that do not assign s, such as tree and counters, keep the success from here and
    // exit with 0.
    Status s = SimPhone::Open(folder, &phone);
    if (IsFailure(s))
        return Fail("cannot open " + folder, s);
    // Reports a missing object itself, so its callers return 1 directly; going through Fail would
    // print a second message.
    auto find = [&](const std::string& path, std::u16string* id) {
        const Status f = phone->Find(U16(path), id);
        if (IsFailure(f))
            std::fprintf(stderr, "KxSimPhone: no object \"%s\"\n", path.c_str());
        return IsSuccess(f);
    };
    std::u16string id;
    if (command == "set-path" && args.size() == 1) {
        s = phone->SetDevicePath(U16(args[0]));
    } else if (command == "set" && args.size() == 2) {
        Kx::PropKey key;
        PropValue value;
        if (!IdentityValue(args[0], args[1], &key, &value))
            return Usage();
        s = phone->SetValue(kDeviceObjectId, key, value);
    } else if (command == "add-folder" && args.size() == 2) {
        if (!find(args[0], &id))
            return 1;
        std::u16string added;
        s = phone->AddFolder(id, U16(args[1]), &added);
        if (IsSuccess(s))
            std::printf("%s\n", U8(added).c_str());
    } else if (command == "add-file" && (args.size() == 2 || args.size() == 3)) {
        if (!find(args[0], &id))
            return 1;
        // Without a name, the part after the last '/' is used: "music/a.mp3" gives "a.mp3". With
        // no slash, npos + 1 wraps to 0 and the whole text is kept.
        const std::string name = args.size() == 3 ? args[2] : args[1].substr(args[1].find_last_of('/') + 1);
        std::u16string added;
        s = phone->AddFileFrom(id, U16(name), args[1], Values(), &added);
        if (IsSuccess(s))
            std::printf("%s\n", U8(added).c_str());
    } else if (command == "remove" && args.size() == 1) {
        if (!find(args[0], &id))
            return 1;
        s = phone->Remove(id);
    } else if ((command == "read-only" || command == "can-delete") && args.size() == 2 &&
               (args[1] == "on" || args[1] == "off")) {
        if (!find(args[0], &id))
            return 1;
        // The branch condition admits only "on" and "off", so anything other than "on" here means
        // off.
        s = command == "read-only" ? phone->SetReadOnly(id, args[1] == "on") : phone->SetCanDelete(id, args[1] == "on");
    } else if ((command == "vendor-blob" || command == "icon") && args.size() == 1) {
        // The file is read in full before anything is stored, so one that cannot be opened leaves
        // the phone's icon or blob as it was.
        std::string bytes;
        if (!ReadFile(args[0], &bytes))
            return Fail("cannot read " + args[0], Status::FileNotFound);
        s = command == "icon" ? phone->SetResource(kDeviceObjectId, kResourceIcon, bytes) : phone->SetVendorBlob(bytes);
    } else if (command == "faults" && args.size() == 1) {
        std::string text;
        if (args[0] == "-")
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        else if (!ReadFile(args[0], &text))
            return Fail("cannot read " + args[0], Status::FileNotFound);
        std::string error;
        s = phone->SetFaults(text, &error);
        // The detail goes out first, and Fail then adds its own line with the status.
        if (IsFailure(s) && !error.empty())
            std::fprintf(stderr, "KxSimPhone: faults %s\n", error.c_str());
    } else if (command == "counters" && (args.empty() || (args.size() == 1 && args[0] == "--reset"))) {
        // kSimCallCount must stay below 256, or the 8-bit index would wrap to 0 and the loop would
        // not end. Calls with a count of zero are left out, whereas the counters in the table
        // below are printed even at zero.
        for (uint8_t c = 0; c < kSimCallCount; ++c) {
            if (const uint64_t n = phone->Calls(static_cast<SimCall>(c)))
                std::printf("%s %llu\n", SimCallName(static_cast<SimCall>(c)), static_cast<unsigned long long>(n));
        }
        const std::pair<const char*, SimCounter> extra[] = {
            {"bytes-read", SimCounter::BytesRead},
            {"bytes-written", SimCounter::BytesWritten},
            {"deletes-recursive", SimCounter::DeletesRecursive},
            {"deletes-flat", SimCounter::DeletesFlat},
            {"vendor-bytes-read", SimCounter::VendorBytesRead},
            {"vendor-bytes-written", SimCounter::VendorBytesWritten},
            {"last-vendor-opcode", SimCounter::LastVendorOpcode},
        };
        for (const auto& [name, counter] : extra)
            std::printf("%s %llu\n", name, static_cast<unsigned long long>(phone->Counter(CounterSlot(counter))));
        // Resetting comes after printing, so --reset shows the final counts before clearing them.
        if (!args.empty())
            phone->ResetCounters();
    } else if (command == "unplug" && args.empty()) {
        s = phone->Unplug();
    } else if (command == "plug" && args.empty()) {
        s = phone->Plug();
    } else if (command == "tree" && args.empty()) {
        Tree(*phone, kDeviceObjectId, 0);
        // The contacts service is printed as a second root at depth 0; when the lookup fails, only
        // the device's tree appears.
        std::u16string service;
        if (IsSuccess(phone->ServiceObject(u"Contacts", &service)))
            Tree(*phone, service, 0);
    } else {
        return Usage();
    }
    return IsFailure(s) ? Fail(command, s) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    // The check above guarantees that argv + 3 does not pass argv + argc. "KxSimPhone tree dir"
    // has argc 3 and gives an empty list.
    const std::vector<std::string> args(argv + 3, argv + argc);
    return Run(argv[1], argv[2], args);
}

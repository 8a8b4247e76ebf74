// Feeds bytes to the mount-table reader as the contents of the kernel's
// table. Whatever the bytes, reading ends, gives the same mounts twice, and
// every mount has an absolute mount point and fields without a NUL and no
// longer than a path.
#include "../values_strings/FuzzCheck.h"
#include "KxMountInfo.h"

#include <string_view>

namespace {

bool FieldOk(const std::string& field)
{
    return field.size() <= Kx::Platform::kMaxMountField && field.find('\0') == std::string::npos;
}

bool Same(const Kx::Platform::Volume& a, const Kx::Platform::Volume& b)
{
    return a.mountPoint == b.mountPoint && a.root == b.root && a.source == b.source && a.fsType == b.fsType
           && a.options == b.options && a.superOptions == b.superOptions && a.major == b.major && a.minor == b.minor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mounts = Kx::Platform::ParseMountInfo(text);
    const auto again = Kx::Platform::ParseMountInfo(text);
    KX_FUZZ_CHECK(mounts.size() == again.size());
    size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    KX_FUZZ_CHECK(mounts.size() <= lines);
    for (size_t i = 0; i < mounts.size(); ++i) {
        const Kx::Platform::Volume& v = mounts[i];
        KX_FUZZ_CHECK(Same(v, again[i]));
        KX_FUZZ_CHECK(!v.mountPoint.empty() && v.mountPoint[0] == '/');
        KX_FUZZ_CHECK(FieldOk(v.mountPoint) && FieldOk(v.root) && FieldOk(v.source) && FieldOk(v.fsType)
                      && FieldOk(v.options) && FieldOk(v.superOptions));
    }
    return 0;
}

// Sixteen threads make the first look-up of every table at once, in a fresh
// process: each table is built exactly once, and every thread sees the same
// complete table.
#include "KxOpdVariant.h"
#include "KxPdKeys.h"
#include "KxString.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdPropertyMaps.h"
#include "KxWpdTables.h"
#include "KxWpdVariant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pd = Kx::Platform::pd;
using namespace Kx::Wpd;

TEST(WpdTables, SixteenThreadsBuildEachTableOnce)
{
    // Nothing in this process may look anything up before this point, or the first build would
    // already be over and the race below would test nothing.
    ASSERT_EQ(0, TableBuildCount());
    constexpr int kThreads = 16;
    // The look-ups in the thread body must together reach this many tables. A new table needs a
    // look-up there and a higher number here.
    constexpr int kTables = 12;
    struct Seen {
        const void* forward = nullptr;
        const void* reverse = nullptr;
        const void* format = nullptr;
        const void* media = nullptr;
    };
    std::vector<Seen> seen(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            // Each thread spins until all sixteen have arrived. Without this, the early ones could
            // finish building before the last had started.
            while (ready.load() < kThreads) {
            }
            CKxPtr<CKxString> name(new CKxString(u"song.mp3"));
            // Addresses are kept, not values, since a second copy of a table would hold equal
            // values. Each thread writes only its own element of a vector that no longer grows, so
            // no lock is needed.
            seen[i].forward = &LookupKxProperty(kWpdBodyText);
            seen[i].reverse = &LookupWpdPropertyKey(kKxFileNameKey);
            seen[i].format = &WpdFormatForKxType(KxObjectTypeForExtension(name));
            seen[i].media = &KxMediaClassForExtension(name);
            (void)KxFormatForWpdFormat(pd::kFormatMp3);
            (void)WpdContentTypeForKxType(Kx::Guid());
            (void)KxClassForWpdObject(pd::kContentTypeVideo, name);
            (void)WpdObjectFormatOfExtension(u"txt");
            (void)KxTypeOfVarType(pd::ValueKind::Int8);
            (void)VarTypeOfKxType(Kx::VarType::Int8);
        });
    }
    // The joins make every thread's writes visible before they are compared.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(kTables, TableBuildCount());
    for (const Seen& s : seen) {
        EXPECT_EQ(seen[0].forward, s.forward);
        EXPECT_EQ(seen[0].reverse, s.reverse);
        EXPECT_EQ(seen[0].format, s.format);
        EXPECT_EQ(seen[0].media, s.media);
    }
    EXPECT_EQ(kKxMessageBodyKey, LookupKxProperty(kWpdBodyText).key);
}

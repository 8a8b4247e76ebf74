// The simulated phone compares names as a phone's file system does: without
// case for the letters A-Z, every one of them, and exactly for the
// characters that sit 32 code points from a capital but are no letters.
#include "PdTestPhones.h"

#include <string>

namespace {

using namespace PdTest;

} // namespace

TEST(SimNameCase, EveryLetterNamesTheSameObjectInEitherCaseAndNoOtherCharacterDoes)
{
    PhoneRoot root;
    auto phone = root.Make("p");
    ASSERT_TRUE(phone);
    auto manager = root.Manager();
    auto device = OpenDevice(*manager, u"sim:p");
    ASSERT_TRUE(device);
    auto content = ContentOf(*device);
    std::u16string music;
    ASSERT_EQ(phone->Find(u"Phone memory/Music", &music), Status::Ok);
    const auto create = [&](const std::u16string& name) {
        std::unique_ptr<pd::Stream> stream;
        uint32_t optimal = 0;
        Status s = content->CreateObjectWithPropertiesAndData(FileValues(music, name, 1), &stream, &optimal);
        if (pd::IsSuccess(s))
            s = WriteAll(*stream, "x", 1);
        if (pd::IsSuccess(s))
            s = stream->Commit();
        return s;
    };
    // Each letter: "Zoo.mp3" beside "zoo.mp3" is a taken name, and in the
    // other order too ("aXe.mp3" beside "AXE.mp3").
    for (char16_t upper = u'A'; upper <= u'Z'; ++upper) {
        const char16_t lower = static_cast<char16_t>(upper - u'A' + u'a');
        const std::u16string name = std::u16string(1, upper) + u"oo.mp3";
        SCOPED_TRACE(std::string(1, static_cast<char>(upper)));
        ASSERT_EQ(create(name), Status::Ok);
        EXPECT_EQ(create(std::u16string(1, lower) + u"oo.mp3"), Status::AlreadyExists);
        ASSERT_EQ(create(u"a" + std::u16string(1, lower) + u"e.mp3"), Status::Ok);
        EXPECT_EQ(create(u"A" + std::u16string(1, upper) + u"E.mp3"), Status::AlreadyExists);
    }
    // The characters 32 code points below or above a capital that are no
    // letters name objects of their own.
    for (const char16_t* pair : {u"@`", u"[{", u"]}", u"^~"}) {
        SCOPED_TRACE(std::string(1, static_cast<char>(pair[0])) + " " + static_cast<char>(pair[1]));
        EXPECT_EQ(create(std::u16string(1, pair[0]) + u"oo.mp3"), Status::Ok);
        EXPECT_EQ(create(std::u16string(1, pair[1]) + u"oo.mp3"), Status::Ok);
    }
}

// MyFiles, its storages, folders and files as the phone shows them.
#include "FilesFixture.h"

using namespace FilesTest;

namespace {

class PhoneFiles : public FilesFixture {};

// Storages by kind, label and access; folders and files with their
// attribute bits.
TEST_F(PhoneFiles, StoragesFoldersAndFilesShowThePhonesFacts)
{
    std::u16string fixedRom, unnamed, readOnly, readOnlyDelete, undefined;
    ASSERT_EQ(phone->AddStorage(u"Rom", pd::StorageType::FixedRom, 1000, &fixedRom), pd::Status::Ok);
    ASSERT_EQ(phone->AddStorage(u"Nameless", pd::StorageType::FixedRam, 1000, &unnamed), pd::Status::Ok);
    ASSERT_EQ(phone->RemoveValue(unnamed, pd::kObjectName), pd::Status::Ok);
    ASSERT_EQ(phone->AddStorage(u"Locked", pd::StorageType::RemovableRom, 1000, &readOnly), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(readOnly, pd::kStorageAccessCapability, pd::PropValue::FromUInt32(1)), pd::Status::Ok);
    ASSERT_EQ(phone->AddStorage(u"Deletable", pd::StorageType::FixedRam, 1000, &readOnlyDelete), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(readOnlyDelete, pd::kStorageAccessCapability, pd::PropValue::FromUInt32(2)),
              pd::Status::Ok);
    ASSERT_EQ(phone->AddStorage(u"Odd", pd::StorageType::Undefined, 1000, &undefined), pd::Status::Ok);

    CKxPtr<IKxObject> myFiles = MyFiles();
    ASSERT_TRUE(myFiles);
    EXPECT_EQ(NameOf(myFiles), u"MyFiles");
    auto storages = Children(myFiles);
    std::vector<std::u16string> names;
    for (auto& [name, s] : storages)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Deletable", u"Locked", u"Memory card (E)", u"Odd",
                                                  u"Phone memory", u"Rom", u"Unknown"}));
    struct Row {
        const char16_t* name;
        Guid format;
        bool writable;
    } rows[] = {
        {u"Phone memory", kFormatMassMemory, true}, {u"Memory card (E)", kFormatRemovable, true},
        {u"Rom", kFormatFixed, true},              {u"Locked", kFormatRemovable, false},
        {u"Deletable", kFormatMassMemory, true},  {u"Odd", Guid(), true},
        {u"Unknown", kFormatMassMemory, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromStdU16String(row.name).toStdString());
        CKxPtr<IKxObject> s = storages[row.name];
        ASSERT_TRUE(s);
        EXPECT_EQ(FormatOf(s), row.format);
        EXPECT_EQ(AttributesOf(s) & 0x3, row.writable ? 0x3u : 0x1u);
    }
    EXPECT_EQ(TextOf(storages[u"Memory card (E)"], kStorageLabel), u"Memory card");
    EXPECT_EQ(TextOf(storages[u"Unknown"], kStorageLabel), u"");
    // The storage the phone later reports read-only keeps its writable bit.
    ASSERT_EQ(phone->SetValue(fixedRom, pd::kStorageAccessCapability, pd::PropValue::FromUInt32(1)), pd::Status::Ok);
    EXPECT_EQ(storages[u"Rom"]->Refresh(0), KX_OK);
    EXPECT_EQ(AttributesOf(storages[u"Rom"]) & 0x3, 0x3u);

    // Folders: deletable or not, hidden, system.
    const std::u16string root = PhoneId(u"Phone memory");
    std::u16string kept, loose;
    ASSERT_EQ(phone->AddFolder(root, u"Kept", &kept), pd::Status::Ok);
    ASSERT_EQ(phone->SetCanDelete(kept, false), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(kept, pd::kObjectIsHidden, pd::PropValue::FromBool(true)), pd::Status::Ok);
    ASSERT_EQ(phone->AddFolder(root, u"Loose", &loose), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(loose, pd::kObjectIsHidden, pd::PropValue::FromBool(true)), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(loose, pd::kObjectIsSystem, pd::PropValue::FromBool(true)), pd::Status::Ok);
    // Files: not deletable and hidden; deletable and system.
    std::u16string a, b;
    pd::Values hidden;
    hidden.SetBool(pd::kObjectIsHidden, true);
    hidden.SetBool(pd::kObjectCanDelete, false);
    ASSERT_EQ(phone->AddFile(root, u"a.bin", "a", hidden, &a), pd::Status::Ok);
    pd::Values system;
    system.SetBool(pd::kObjectIsSystem, true);
    ASSERT_EQ(phone->AddFile(root, u"b.bin", "b", system, &b), pd::Status::Ok);

    auto top = Children(storages[u"Phone memory"]);
    ASSERT_TRUE(top[u"Kept"] && top[u"Loose"] && top[u"a.bin"] && top[u"b.bin"]);
    EXPECT_EQ(TypeOf(top[u"Kept"]), kTypeFolder);
    EXPECT_EQ(top[u"Kept"]->Refresh(0), KX_OK);
    EXPECT_EQ(AttributesOf(top[u"Kept"]), 0x30009u);
    EXPECT_EQ(top[u"Loose"]->Refresh(0), KX_OK);
    EXPECT_EQ(AttributesOf(top[u"Loose"]), 0x3001Fu);
    EXPECT_EQ(AttributesOf(top[u"a.bin"]), 0x9u);
    // A listing reads every key a file's facts come from: the system bit
    // shows at once, and a refresh keeps it.
    EXPECT_EQ(AttributesOf(top[u"b.bin"]), 0x17u);
    EXPECT_EQ(top[u"b.bin"]->Refresh(0), KX_OK);
    EXPECT_EQ(AttributesOf(top[u"b.bin"]), 0x17u);
    // A folder whose phone object has gone keeps what it had.
    ASSERT_EQ(phone->Remove(kept), pd::Status::Ok);
    EXPECT_NE(top[u"Kept"]->Refresh(0), KX_OK);
    EXPECT_EQ(AttributesOf(top[u"Kept"]), 0x30009u);
}

// A listed child is known by its persistent id: one without is never listed;
// one without a file name is named "Unknown name".
TEST_F(PhoneFiles, ChildrenWithoutIdentityAreLeftOut)
{
    const std::u16string root = PhoneId(u"Phone memory");
    std::u16string ghost, nameless;
    ASSERT_EQ(phone->AddFile(root, u"ghost.bin", "g", {}, &ghost), pd::Status::Ok);
    ASSERT_EQ(phone->RemoveValue(ghost, pd::kObjectPersistentUniqueId), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(root, u"nameless.bin", "n", {}, &nameless), pd::Status::Ok);
    ASSERT_EQ(phone->RemoveValue(nameless, pd::kObjectOriginalFileName), pd::Status::Ok);
    for (const char* faults : {"", "no-bulk"}) {
        SCOPED_TRACE(faults);
        ASSERT_EQ(phone->SetFaults(faults), pd::Status::Ok);
        auto top = Children(At({u"Phone memory"}), 1);
        EXPECT_EQ(top.count(u"ghost.bin"), 0u);
        ASSERT_EQ(top.count(u"Unknown name"), 1u);
        EXPECT_EQ(TextOf(top[u"Unknown name"], kKxFileNameKey), u"Unknown File");
    }
}

// A folder and file rebuilt from the engine's store (listed without a
// refresh) still reach their phone objects.
TEST_F(PhoneFiles, ObjectsRebuiltFromTheStoreReachThePhone)
{
    for (uint32_t options : {1u, 0u, 0u, 1u}) {
        SCOPED_TRACE(options);
        CKxPtr<IKxObject> music = At({u"Phone memory", u"Music"}, options);
        ASSERT_TRUE(music);
        Result r = EKX_FAILED;
        auto songs = Children(music, 1, &r);
        EXPECT_EQ(r, KX_OK);
        ASSERT_EQ(songs.size(), 1u);
        EXPECT_EQ(songs.begin()->second->Refresh(0), KX_OK);
    }
}

} // namespace

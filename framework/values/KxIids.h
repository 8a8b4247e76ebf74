/*
 * Gives the interfaces of the object model fixed 16-byte identities, which are compared to decide
 * which interface a caller is asking for. Interfaces bind to a constant through KX_DECLARE_IID or,
 * for the number lists, through Kx::ListIid, and CKxNumberListT takes one as a template argument.
 * The constants are inline, so each has a single address in the whole program; a template argument
 * passed by reference depends on that to name the same class in every source file. They are
 * constexpr, so they hold their values before any run-time static initialiser can use them.
 */
#pragma once
// Interface identifiers. They cross the pipes and are compared byte for byte
// by every program, so their values never change. Each is given as its 16
// bytes in memory order (the order in which it is saved).

#include "KxGuid.h"

// The digits are taken in pairs from left to right: this id begins with the bytes 1c, 10, b0, 7b.
// A new id must differ from all the others here, since equality is the only thing that tells two
// interfaces apart; a repeated value would let a caller ask for one interface and use the answer
// as another.
inline constexpr Kx::Guid IID_IKxUnknown = Kx::Guid::FromHex("1c10b07bd0294563a4edec470d65d15e");
inline constexpr Kx::Guid IID_IKxObject = Kx::Guid::FromHex("e9fbd15f07304fe283c2d198597a4339");
inline constexpr Kx::Guid IID_IKxResourceManager = Kx::Guid::FromHex("6878a1c6c7ac486c8a2a5319413a87c9");
inline constexpr Kx::Guid IID_IKxObjectInternal = Kx::Guid::FromHex("854a95dd47f443d4cbfe21adfb264cad");
inline constexpr Kx::Guid IID_IKxSerialization = Kx::Guid::FromHex("2c4f3aa3ed1ecc47570209619e17749b");
inline constexpr Kx::Guid IID_IKxSerializationNoRef = Kx::Guid::FromHex("0b4061d7153d2c535e14ba33b9b567a5");
inline constexpr Kx::Guid IID_IKxObjectEnumerator = Kx::Guid::FromHex("9b6c0d13a13c40068654552d0dcc225d");
inline constexpr Kx::Guid IID_IKxObjectManager = Kx::Guid::FromHex("845dd6d2e3f74788856fd463a3b42126");
inline constexpr Kx::Guid IID_IKxObjectSearch = Kx::Guid::FromHex("92544a53653941caac882328f2514be3");
inline constexpr Kx::Guid IID_IKxChangeLog = Kx::Guid::FromHex("a84bfc2b5ecf457d95cf4715d0cda36d");
inline constexpr Kx::Guid IID_IKxObjectAllocator = Kx::Guid::FromHex("b248e401a5e593bb1a800237034067bd");
inline constexpr Kx::Guid IID_IKxObjectNotify = Kx::Guid::FromHex("b40f4d71fe544590b5f33a7c381d07b1");
inline constexpr Kx::Guid IID_IKxObjectManagerNtf = Kx::Guid::FromHex("8eb5441b15d047b0bfe056fec5ae4c15");
inline constexpr Kx::Guid IID_IKxObjectEnumeratorNtf = Kx::Guid::FromHex("b1a5002e482943e895f6a6a860390ade");
inline constexpr Kx::Guid IID_IKxCommandNotify = Kx::Guid::FromHex("f48f18d9257d4c379be8daa984201b8d");
inline constexpr Kx::Guid IID_IKxResStream = Kx::Guid::FromHex("bf4f05e9109a4333b9b02e17968a7aa8");
inline constexpr Kx::Guid IID_IKxTransferNotify = Kx::Guid::FromHex("e7b1944313724c6da5b3d1eea07fd74a");
// A memory stream carries this interface only when IKxResourceStreamInt is passed to
// CKxMemoryStreamBaseT as an Extra. CKxStream passes none, so it is an IKxResStream without this
// one.
inline constexpr Kx::Guid IID_IKxResourceStreamInt = Kx::Guid::FromHex("67485ad7d53a497df063d1998b14bd99");
inline constexpr Kx::Guid IID_IKxTranscodingNtf = Kx::Guid::FromHex("ba4a3a79ff1f2ca65e2c1dab4efe52a0");
inline constexpr Kx::Guid IID_IKxString = Kx::Guid::FromHex("01b6422490a3401c9334be62247db169");
inline constexpr Kx::Guid IID_IKxDate = Kx::Guid::FromHex("0247fa6ba0664531bf3b293cd3ff8741");
inline constexpr Kx::Guid IID_IKxDateTime = Kx::Guid::FromHex("120532d41f494973b2d9844f3fe902f4");
inline constexpr Kx::Guid IID_IKxArray = Kx::Guid::FromHex("7828104ce656442b97c2157d9f15e80b");
inline constexpr Kx::Guid IID_IKxData = Kx::Guid::FromHex("3a7463de0f1d4a9ab970d112730c3b2a");
inline constexpr Kx::Guid IID_IKxVariant = Kx::Guid::FromHex("69258ba8ad3a4a78b424cbd4ea1ea23e");
inline constexpr Kx::Guid IID_IKxStringList = Kx::Guid::FromHex("eeb10ab1cd51454db8dec624ca485d00");
// The elements are ids held by value: GetAt fills in a Kx::Guid, where the string and variant
// lists make a new object that the caller then owns.
inline constexpr Kx::Guid IID_IKxGuidList = Kx::Guid::FromHex("5ac364eea14a428fb5921ab4e72d2d9a");
inline constexpr Kx::Guid IID_IKxPropIdList = Kx::Guid::FromHex("792d6580720b4321809a4f316c500599");
inline constexpr Kx::Guid IID_IKxVariantList = Kx::Guid::FromHex("331c83a4eb1e448a84cc7dea4c0b6097");
inline constexpr Kx::Guid IID_IKxParamList = Kx::Guid::FromHex("1062678634bf48d3a874c7cc78da31ad");
// Two classes answer this id: CKxObjectList keeps insertion order, while CKxObjectMap orders by
// object id. Code that gets a list through it cannot assume that index 0 is the object added
// first.
inline constexpr Kx::Guid IID_IKxObjectList = Kx::Guid::FromHex("0205b84b1f364f3790ffeb9e75b8d806");
inline constexpr Kx::Guid IID_IKxPropertyList = Kx::Guid::FromHex("7d0c814336cd4d4d863280b3adb96da6");
inline constexpr Kx::Guid IID_IKxRuleList = Kx::Guid::FromHex("4e89cc9293fc44bd966a3de9d80da59c");
inline constexpr Kx::Guid IID_IKxPropInfo = Kx::Guid::FromHex("57cd306b43ca4efb90164c589203e327");
inline constexpr Kx::Guid IID_IKxPropInfoList = Kx::Guid::FromHex("a9029c403e3d4b7ca0182e4fed826654");
inline constexpr Kx::Guid IID_IKxCommand = Kx::Guid::FromHex("5bc08c6cc6e041aca9bc94a2518218f3");
// Kx::ListIid ties uint8_t to this id and the three wider types to the ids that follow, so
// IKxList<T>::Iid() finds the id from the element type alone. The pairing must stay exact, because
// GetAt writes a full T through the caller's pointer and a mismatch would write the wrong width.
inline constexpr Kx::Guid IID_IKxListUInt8 = Kx::Guid::FromHex("54d2efbb5a084f96975c6fcb97ef698b");
inline constexpr Kx::Guid IID_IKxListUInt16 = Kx::Guid::FromHex("c165cecae4ed485da25f2ca79a798fb0");
inline constexpr Kx::Guid IID_IKxListUInt32 = Kx::Guid::FromHex("1e566b66d5034e5ca344aa980d7dbda2");
inline constexpr Kx::Guid IID_IKxListUInt64 = Kx::Guid::FromHex("896d9c57f90743fd8a1f46fc4a13d965");
// Date-time lists share IKxList<uint64_t> with the plain 64-bit list, so the element type cannot
// lead to this id: Iid() on that interface gives IID_IKxListUInt64. Code that wants date-times has
// to ask with this constant by name.
inline constexpr Kx::Guid IID_IKxDateTimeList = Kx::Guid::FromHex("476b1ec889564c5e97d09110909b9a1e");
inline constexpr Kx::Guid IID_IKxRecurrenceRule = Kx::Guid::FromHex("7fb977e0edf84b69835d27ca8aca8079");
inline constexpr Kx::Guid IID_IKxStorageSession = Kx::Guid::FromHex("af4cbfca552e897a7f318dc3b1058788");
// A separate identity from IID_IKxStorageSession just above: the names differ by one letter, but
// the values are different, so a request made with one does not match the other.
inline constexpr Kx::Guid IID_CKxStorageSession = Kx::Guid::FromHex("2648229861b9f6e7dddca6d95452e99a");
inline constexpr Kx::Guid IID_IKxSessionQueue = Kx::Guid::FromHex("593c6e623f9d47508d3b382e95b42b92");
inline constexpr Kx::Guid IID_IKxObjectStorage = Kx::Guid::FromHex("9d42c929f1df35288344cc7f45c2169c");
inline constexpr Kx::Guid IID_ISmartManager = Kx::Guid::FromHex("a24255e0cdafbeba2278034a48b61298");
inline constexpr Kx::Guid IID_IKxFileSystemService = Kx::Guid::FromHex("904c0dd07bd271eefc804d846addce91");
inline constexpr Kx::Guid IID_IKxCommonFileRepository = Kx::Guid::FromHex("41461fed0443ec18a6c4c2b2ef963085");
inline constexpr Kx::Guid IID_IKxEngineAccess = Kx::Guid::FromHex("1d467e8ae6f59d48a9206aa6a3b493b7");
inline constexpr Kx::Guid IID_IKxDatabase = Kx::Guid::FromHex("3e474a08dcc19d84b6a11ff4cba3e3a2");
inline constexpr Kx::Guid IID_IKxPluginRegister = Kx::Guid::FromHex("7b4dfb39f960634d2d51260bc126e5a9");
inline constexpr Kx::Guid IID_IKxDeviceAccess = Kx::Guid::FromHex("794df7a184c9d3543040cec272adbfbc");
inline constexpr Kx::Guid IID_IKxDeviceServiceUpdateNtf = Kx::Guid::FromHex("7844a3647568e15afb3e702e719d4eac");
inline constexpr Kx::Guid IID_IKxDeviceStatusNtf = Kx::Guid::FromHex("b74ecd83836370762a6bef24afd17a81");
inline constexpr Kx::Guid IID_IKxDeviceXCodingProfiles = Kx::Guid::FromHex("f94af6e8f801302d6f6b9aa09b62899b");
inline constexpr Kx::Guid IID_IParserEngine = Kx::Guid::FromHex("6644d5fd1082dde8450de24dd1728e8f");
inline constexpr Kx::Guid IID_IParserPlugin = Kx::Guid::FromHex("f4406b82bc7ab60d0c4b49ca423da68f");
inline constexpr Kx::Guid IID_ITranscodeEngine = Kx::Guid::FromHex("f5451c882e7480c381055dbefe97f681");
inline constexpr Kx::Guid IID_IKxSystemAccess = Kx::Guid::FromHex("0542cb352fedbc699608c4543109cabd");
inline constexpr Kx::Guid IID_IKxCmdPipe = Kx::Guid::FromHex("b74e750fff19a1d6c653583a126d1b95");
inline constexpr Kx::Guid IID_IKxCmdPipeNtf = Kx::Guid::FromHex("f149597d185205e3216c143c3fd7c79d");
inline constexpr Kx::Guid IID_IWpdManager = Kx::Guid::FromHex("9b4e7c08c39bdcfbcac2a6672f9a0e8e");
inline constexpr Kx::Guid IID_IWpdFileSystemService = Kx::Guid::FromHex("714125b3e4fee102d1c298dc8a789a8d");
inline constexpr Kx::Guid IID_IWpdMultimediaService = Kx::Guid::FromHex("224bbb18a3f29e65a97252f42e5fa3a4");
inline constexpr Kx::Guid IID_IWpdBackupServiceQA = Kx::Guid::FromHex("c842e749f1c10496e76073e21a7388b3");
inline constexpr Kx::Guid IID_IWpdBackupStorageNtf = Kx::Guid::FromHex("104e94371068926375e0efd7440b4889");
inline constexpr Kx::Guid IID_IWpdBackupStorageQA = Kx::Guid::FromHex("f64efc5c1b8b5c14a2b57828097c9e99");
inline constexpr Kx::Guid IID_IWpdRestorePointInt = Kx::Guid::FromHex("7c4978b6d1e6e082a541117994cf5393");

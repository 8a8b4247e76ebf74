/*
 * Opens QKxObject's protected accessors to callers and supplies one fixed value for each of
 * seventeen property kinds. EveryKind.Write stores the values through one Probe, and
 * ExpectReadBack fetches them through a Probe and compares. The two methods are tied only by the
 * key numbers 1 to 17 and by values held as members or repeated as literals, so a change to a key
 * or literal in one has to be made in the other. Write must have succeeded on the same underlying
 * object first. Checks are EXPECTs, so one failing kind still lets the others be reported.
 */
#pragma once
// What the wrapper's suites share to reach the protected side of QKxObject.

#include "QKxObject.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace KxWrapperTest {

// A wrapper whose protected readers, writers and engine-object maker the
// tests call.
class Probe : public Kx::App::QKxObject {
public:
    using QKxObject::QKxObject;
    using QKxObject::createEngineObject;
    using QKxObject::getPropertyBool, QKxObject::setPropertyBool, QKxObject::getPropertyBytes,
        QKxObject::setPropertyBytes, QKxObject::getPropertyDate, QKxObject::setPropertyDate,
        QKxObject::getPropertyDateTime, QKxObject::setPropertyDateTime, QKxObject::getPropertyDouble,
        QKxObject::setPropertyDouble, QKxObject::getPropertyFloat, QKxObject::setPropertyFloat,
        QKxObject::getPropertyGuid, QKxObject::setPropertyGuid, QKxObject::getPropertyGuidList,
        QKxObject::setPropertyGuidList, QKxObject::getPropertyInt32, QKxObject::setPropertyInt32,
        QKxObject::getPropertyInt64, QKxObject::setPropertyInt64, QKxObject::getPropertyPropKey,
        QKxObject::setPropertyPropKey, QKxObject::getPropertyPropKeyList, QKxObject::getPropertyString,
        QKxObject::setPropertyString, QKxObject::getPropertyStringList, QKxObject::setPropertyStringList,
        QKxObject::getPropertyUInt16, QKxObject::setPropertyUInt16, QKxObject::getPropertyUInt32,
        QKxObject::setPropertyUInt32, QKxObject::getPropertyUInt64, QKxObject::setPropertyUInt64,
        QKxObject::getPropertyUInt8, QKxObject::setPropertyUInt8, QKxObject::getPropertyUInt8List;
};

// One value of every kind the wrapper reads and writes, each under its own
// key of a test category, written through one wrapper and compared through
// another.
struct EveryKind {
    static constexpr Kx::Guid kCategory = Kx::Guid::FromString("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
    // Multiplying by 16 leaves the low four bits clear, the bits in which QKxPropId keeps its
    // index. Key(1) is number 0x10 and Key(17) is 0x110.
    static Kx::PropKey Key(uint32_t n) { return {kCategory, n * 16}; }

    // Five UTF-16 units but eight UTF-8 bytes, so a length counted in the wrong unit cuts or pads
    // the text. The check mark has no Latin-1 form.
    QString text = QString::fromUtf8("Zo\u00eb \u2713");
    QUuid guid{"{00112233-4455-6677-8899-aabbccddeeff}"};
    // Before 1970: signed seconds on the wire.
    QDateTime when{QDate(1955, 7, 1), QTime(8, 30, 15), QTimeZone::utc()};
    QDate day{1999, 12, 31};
    // This is the number of Key(4) too, but here it is stored data and not an address, so the two
    // don't clash.
    Kx::PropKey propKey{kCategory, 0x40};
    // The empty string stands in the middle so that a reader which skips empty entries or stops at
    // one returns the wrong list.
    QStringList texts{"one", "", "three"};
    // Copies guid, so it has to be declared after it: members are initialized in declaration
    // order. The null id must come back as an element of its own.
    QList<QUuid> guids{guid, QUuid()};
    // 70000 is above 65535, so a length squeezed into 16 bits would come back as 4464.
    QByteArray blob = MakeBlob(70000);

    static QByteArray MakeBlob(int size)
    {
        QByteArray bytes(size, '\0');
        // Bytes run 7, 38, 69 and so on modulo 256. As 31 is odd, 256 neighbouring bytes all
        // differ, so lost or shifted data shows unless the shift is a multiple of 256. Zero bytes
        // occur too, which catches handling as a C string.
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 31 + 7);
        return bytes;
    }

    void Write(Probe& to) const
    {
        EXPECT_EQ(to.setPropertyString(Key(1), text), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyBool(Key(2), true), Kx::KX_OK);
        // The unsigned 8, 16 and 32 bit values have their top bit set, so a pass through a signed
        // type of the same width shows up as sign extension.
        EXPECT_EQ(to.setPropertyUInt8(Key(3), 0xab), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyUInt16(Key(4), 0xabcd), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyUInt32(Key(5), 0xabcdef01u), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyUInt64(Key(6), 0x0123456789abcdefull), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyInt32(Key(7), -7), Kx::KX_OK);
        // The magnitude needs 33 bits, so a cut to 32 bits changes the value.
        EXPECT_EQ(to.setPropertyInt64(Key(8), -0x123456789ll), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyFloat(Key(9), 1.5f), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyDouble(Key(10), -2.25), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyGuid(Key(11), guid), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyDateTime(Key(12), when), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyDate(Key(13), day), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyBytes(Key(14), blob), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyPropKey(Key(15), propKey), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyStringList(Key(16), texts), Kx::KX_OK);
        EXPECT_EQ(to.setPropertyGuidList(Key(17), guids), Kx::KX_OK);
    }

    void ExpectReadBack(Probe& from) const
    {
        // The numbers start at zero and the bool at false, unlike what is expected, so a getter
        // that reports success without writing its output still fails below.
        QString t;
        bool b = false;
        quint8 u8 = 0;
        quint16 u16 = 0;
        quint32 u32 = 0;
        quint64 u64 = 0;
        qint32 i32 = 0;
        qint64 i64 = 0;
        float f = 0;
        double d = 0;
        QUuid g;
        QDateTime dt;
        QDate date;
        QByteArray bytes;
        Kx::PropKey pk;
        QStringList ts;
        QList<QUuid> gs;
        EXPECT_EQ(from.getPropertyString(Key(1), t), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyBool(Key(2), b), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyUInt8(Key(3), u8), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyUInt16(Key(4), u16), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyUInt32(Key(5), u32), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyUInt64(Key(6), u64), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyInt32(Key(7), i32), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyInt64(Key(8), i64), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyFloat(Key(9), f), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyDouble(Key(10), d), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyGuid(Key(11), g), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyDateTime(Key(12), dt), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyDate(Key(13), date), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyBytes(Key(14), bytes), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyPropKey(Key(15), pk), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyStringList(Key(16), ts), Kx::KX_OK);
        EXPECT_EQ(from.getPropertyGuidList(Key(17), gs), Kx::KX_OK);
        EXPECT_EQ(t, text);
        EXPECT_TRUE(b);
        EXPECT_EQ(u8, 0xab);
        EXPECT_EQ(u16, 0xabcd);
        EXPECT_EQ(u32, 0xabcdef01u);
        EXPECT_EQ(u64, 0x0123456789abcdefull);
        EXPECT_EQ(i32, -7);
        EXPECT_EQ(i64, -0x123456789ll);
        // 1.5 and -2.25 are exact in binary, so plain equality is right here and no tolerance is
        // needed.
        EXPECT_EQ(f, 1.5f);
        EXPECT_EQ(d, -2.25);
        EXPECT_EQ(g, guid);
        // QDateTime equality compares the moment in time, so this doesn't pin the time zone of the
        // value returned.
        EXPECT_EQ(dt, when);
        EXPECT_EQ(date, day);
        EXPECT_EQ(bytes, blob);
        EXPECT_EQ(pk.category, propKey.category);
        EXPECT_EQ(pk.number, propKey.number);
        EXPECT_EQ(ts, texts);
        EXPECT_EQ(gs, guids);
    }
};

} // namespace KxWrapperTest

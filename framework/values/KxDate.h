#pragma once
// Calendar dates and UTC date-times.
//
// CKxDate is a plain year/month/day triple (no range checks) with a packed
// 32-bit form: year << 16 | month << 8 | day. CKxDateTime is a UTC date and
// time of day that converts to and from 64-bit seconds since 1970-01-01
// 00:00:00 UTC. The conversions keep the range the stored data was made with:
// times before 1970 or past the end of year 3000 have no broken-down form,
// and a date-time whose fields lie before 1970 (the cleared value among them)
// gives -1 seconds. Out-of-range fields (31 February) are normalised into the
// following month.

#include "KxValueBase.h"

#include <cstdint>

class IKxDate : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDate)

    virtual uint16_t GetYear() = 0;
    virtual uint8_t GetMonth() = 0;
    virtual uint8_t GetDay() = 0;
    // year * 65536 + month * 256 + day.
    virtual Kx::Result GetPacked(uint32_t* out) = 0;
    virtual Kx::Result SetYear(uint16_t year) = 0;
    virtual Kx::Result SetMonth(uint8_t month) = 0;
    virtual Kx::Result SetDay(uint8_t day) = 0;
    virtual Kx::Result SetPacked(uint32_t packed) = 0;
    virtual Kx::Result Assign(IKxDate* source) = 0;
    virtual Kx::Result Clear() = 0;
};

class IKxDateTime : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDateTime)

    virtual uint16_t GetYear() = 0;
    virtual uint8_t GetMonth() = 0;
    virtual uint8_t GetDay() = 0;
    virtual uint8_t GetHour() = 0;
    virtual uint8_t GetMinute() = 0;
    virtual uint8_t GetSecond() = 0;
    // Seconds since 1970-01-01 00:00:00 UTC; -1 for fields before it.
    virtual Kx::Result GetTime(int64_t* out) = 0;
    virtual Kx::Result SetYear(uint16_t year) = 0;
    virtual Kx::Result SetMonth(uint8_t month) = 0;
    virtual Kx::Result SetDay(uint8_t day) = 0;
    virtual Kx::Result SetHour(uint8_t hour) = 0;
    virtual Kx::Result SetMinute(uint8_t minute) = 0;
    virtual Kx::Result SetSecond(uint8_t second) = 0;
    virtual Kx::Result SetTime(int64_t seconds) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
};

class CKxDate : public CKxValueT<IKxDate> {
public:
    CKxDate() = default;
    CKxDate(uint16_t year, uint8_t month, uint8_t day) : m_year(year), m_month(month), m_day(day) {}

    uint16_t GetYear() override { return m_year; }
    uint8_t GetMonth() override { return m_month; }
    uint8_t GetDay() override { return m_day; }
    Kx::Result GetPacked(uint32_t* out) override;
    Kx::Result SetYear(uint16_t year) override;
    Kx::Result SetMonth(uint8_t month) override;
    Kx::Result SetDay(uint8_t day) override;
    Kx::Result SetPacked(uint32_t packed) override;
    Kx::Result Assign(IKxDate* source) override;
    Kx::Result Clear() override;
    // Clear without a result: emptying cannot fail.
    void Empty();

    // Replaces this value with a copy of `source` (save and load).
    Kx::Result CopyFrom(IKxUnknown* source) { return CopyFromSaved(source); }

    // year (uint16), month (uint8), day (uint8).
    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

private:
    uint16_t m_year = 0;
    uint8_t m_month = 0;
    uint8_t m_day = 0;
};

class CKxDateTime : public CKxValueT<IKxDateTime> {
public:
    CKxDateTime() = default;

    uint16_t GetYear() override { return m_year; }
    uint8_t GetMonth() override { return m_month; }
    uint8_t GetDay() override { return m_day; }
    uint8_t GetHour() override { return m_hour; }
    uint8_t GetMinute() override { return m_minute; }
    uint8_t GetSecond() override { return m_second; }
    Kx::Result GetTime(int64_t* out) override;
    Kx::Result SetYear(uint16_t year) override;
    Kx::Result SetMonth(uint8_t month) override;
    Kx::Result SetDay(uint8_t day) override;
    Kx::Result SetHour(uint8_t hour) override;
    Kx::Result SetMinute(uint8_t minute) override;
    Kx::Result SetSecond(uint8_t second) override;
    Kx::Result SetTime(int64_t seconds) override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }
    Kx::Result Clear() override;

    // The int64 seconds of GetTime, 8 little-endian bytes.
    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

private:
    uint16_t m_year = 0;
    uint8_t m_month = 0;
    uint8_t m_day = 0;
    uint8_t m_hour = 0;
    uint8_t m_minute = 0;
    uint8_t m_second = 0;
};

namespace Kx {

// Broken-down UTC time of the date-time conversions.
struct UtcFields {
    int64_t year = 0; // full year
    int month = 0;    // 1-12
    int day = 0;      // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Seconds since 1970-01-01 00:00:00 UTC of the fields, normalising fields out
// of range; -1 when the result lies before 1970 or after the last second of
// year 3000 (the range of the stored data).
int64_t UtcFieldsToSeconds(const UtcFields& f);

// Broken-down UTC time of `seconds`; false (fields untouched) outside
// 0 .. the last second of year 3000.
bool SecondsToUtcFields(int64_t seconds, UtcFields* f);

// Days from 1970-01-01 to a proleptic Gregorian date (month 1-12), and the
// date of such a day count; for any year, with no range checks.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d);
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d);

// Last second the conversions accept: 3000-12-31 23:59:59 UTC.
inline constexpr int64_t kMaxUtcSeconds = 32535215999;

} // namespace Kx

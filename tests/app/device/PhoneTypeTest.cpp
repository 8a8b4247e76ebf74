// Which phones the application supports: the Tirra family by format, model
// code or name, and legacy phones listed in "LegacyDeviceSupport".
#include "EngineDeviceConnectivity.h"
#include "QKxGuid.h"

#include <gtest/gtest.h>

using namespace Kx::App;

namespace {

using Phone = EngineDeviceConnectivity::PhoneIdentity;

// Builds a phone that passes the object checks and whose default format, KX_TYPE_FOLDER, is not
// the Tirra one. A case therefore changes only the field under test, and that field alone decides
// the result.
Phone modelPhone(const QString& code, const QString& modelName = QStringLiteral("Model"),
                 const QString& name = QStringLiteral("Phone"), const Kx::Guid& format = KX_TYPE_FOLDER)
{
    Phone p;
    p.hasObject = true;
    p.type = guidToQUuid(DeviceIds::kDeviceObjectType);
    p.format = guidToQUuid(format);
    p.modelCode = code;
    p.modelName = modelName;
    p.name = name;
    return p;
}

TEST(PhoneType, TirraFamilyLegacyListAndUnsupported)
{
    // Both broken phones keep the code RM-100, which their cases list in the setting. A result of
    // 0 then shows that the object checks come before the list.
    Phone noObject = modelPhone(QStringLiteral("RM-100"));
    noObject.hasObject = false;
    Phone wrongType = modelPhone(QStringLiteral("RM-100"));
    wrongType.type = guidToQUuid(KX_TYPE_STORAGE);
    struct Case {
        const char* what;
        Phone device;
        // Split at commas without trimming: "RM-100, RM-200" yields " RM-200" with its blank,
        // which does not equal RM-200. An empty part between two commas is harmless.
        QString setting;
        // 0 is unsupported, 1 legacy, 2 Tirra. The list is consulted before the family: the first
        // Tirra code gives 1 when that same code is listed, but 2 when only RM-100 is.
        int type;
    } cases[] = {
        {"unknown phone, no setting", modelPhone(QStringLiteral("RM-100")), QString(), 0},
        {"second of two codes with an empty part between", modelPhone(QStringLiteral("RM-200")),
         QStringLiteral("RM-100,,RM-200"), 1},
        {"the code listed with a leading blank", modelPhone(QStringLiteral("RM-200")), QStringLiteral("RM-100, RM-200"), 0},
        {"codes compare case-sensitively", modelPhone(QStringLiteral("rm-200")), QStringLiteral("RM-200"), 0},
        {"the model name listed", modelPhone(QStringLiteral("RM-300"), QStringLiteral("Classic 6")),
         QStringLiteral("Classic 6"), 1},
        {"Tirra by format", modelPhone(QStringLiteral("X"), QStringLiteral("M"), QStringLiteral("P"), DeviceIds::kTirraFormat),
         QString(), 2},
        {"Tirra by the first code", modelPhone(QString::fromLatin1(DeviceIds::kTirraModelCodes[0])), QString(), 2},
        {"Tirra by the second code", modelPhone(QString::fromLatin1(DeviceIds::kTirraModelCodes[1])), QString(), 2},
        {"Tirra by a name fragment", modelPhone(QStringLiteral("X"), QStringLiteral("M"), QStringLiteral("My Tirra 5")),
         QString(), 2},
        {"name fragments are case-sensitive", modelPhone(QStringLiteral("X"), QStringLiteral("M"), QStringLiteral("tIRRA")),
         QString(), 0},
        {"a Tirra phone also listed is legacy", modelPhone(QString::fromLatin1(DeviceIds::kTirraModelCodes[0])),
         QString::fromLatin1(DeviceIds::kTirraModelCodes[0]), 1},
        {"a Tirra phone with another code listed stays Tirra",
         modelPhone(QString::fromLatin1(DeviceIds::kTirraModelCodes[0])), QStringLiteral("RM-100"), 2},
        {"wrong object type, though listed", wrongType, QStringLiteral("RM-100"), 0},
        {"no engine object, though listed", noObject, QStringLiteral("RM-100"), 0},
    };
    // EXPECT_EQ does not stop the loop, so one run reports each failing row, named by its text.
    for (const Case& c : cases)
        EXPECT_EQ(EngineDeviceConnectivity::phoneTypeOf(c.device, c.setting), c.type) << c.what;
}

} // namespace

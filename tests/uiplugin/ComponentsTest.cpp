// Every shared component loads, is made inside a window and settles there
// without a single warning: a binding that fails, a missing image or a
// property the component does not have all show up in the message log.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

#include <memory>
#include <string>

namespace {

// Collects what Qt logs as a warning or worse while it is alive.
class WarningLog {
public:
    WarningLog()
    {
        s_messages = &m_messages;
        m_previous = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog()
    {
        qInstallMessageHandler(m_previous);
        s_messages = nullptr;
    }
    const QStringList& messages() const { return m_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg && s_messages)
            s_messages->append(message);
    }

    static inline QStringList* s_messages = nullptr;
    QStringList m_messages;
    QtMessageHandler m_previous = nullptr;
};

void settle()
{
    // Queued calls (the pop-up helpers move themselves one turn later) and
    // deferred deletes.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

class ComponentLoad : public ::testing::TestWithParam<const char*> {};

TEST_P(ComponentLoad, MadeInAWindowWithoutWarnings)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(KX_QML_IMPORT_DIR));
    // The module's plug-in carries the components as resources: load it first.
    QQmlComponent module(&engine);
    module.setData("import com.halvern.QiloUi 1.0\nRangeModel {}", QUrl());
    std::unique_ptr<QObject> range(module.create());
    ASSERT_TRUE(range) << qPrintable(module.errorString());

    QQuickWindow window;
    window.resize(400, 300);

    WarningLog log;
    const QString name = QString::fromLatin1(GetParam());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Teluma_UI/components/%1.qml").arg(name)));
    ASSERT_TRUE(component.isReady()) << qPrintable(component.errorString());
    QObject* object = component.beginCreate(engine.rootContext());
    ASSERT_NE(object, nullptr) << qPrintable(component.errorString());
    QPointer<QQuickItem> item = qobject_cast<QQuickItem*>(object);
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    component.completeCreate();
    settle();
    delete item;
    settle();
    EXPECT_TRUE(log.messages().isEmpty()) << qPrintable(log.messages().join(QLatin1Char('\n')));
}

// The file names (RadioButton's file is "Radiobutton.qml"), and the mouse area
// that the controls with a tooltip share.
const char* const kComponents[] = {
    "Common",     "Button",      "IconButton",  "Label",       "Checkbox",   "Radiobutton",
    "LineEdit",   "TextEdit",    "ProgressBar", "Spinner",     "MemoryBar",  "TopLevelItem",
    "Tooltip",    "TooltipLoader", "MouseMask", "PopupMenu",   "PopupMenu2", "ScrollBar",
    "ScrollBarMini", "ScrollView", "ScrollGrid", "Window", "TooltipMouseArea",
};

INSTANTIATE_TEST_SUITE_P(Components, ComponentLoad, ::testing::ValuesIn(kComponents),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace

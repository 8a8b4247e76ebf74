// A secret service (org.freedesktop.secrets) in memory, for the tests of
// the application's libsecret store on a private message bus. It serves the
// calls a client makes to store, look up and clear a password in the default
// collection with the "plain" session algorithm; everything else is
// answered with an error. It prints "ready" once the name is owned.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>

#include <cstdio>

// The order of the fields is the wire order of the D-Bus structure (oayays). Both stream operators
// must follow it, or a client cannot read the reply.
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
// Has to stand at global scope and before the first QVariant::fromValue of the type. Marshalling
// also needs the registration in main().
Q_DECLARE_METATYPE(Secret)
using SecretMap = QMap<QDBusObjectPath, Secret>;
using StringMap = QMap<QString, QString>;
Q_DECLARE_METATYPE(SecretMap)
Q_DECLARE_METATYPE(StringMap)

QDBusArgument& operator<<(QDBusArgument& arg, const Secret& s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Secret& s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

namespace {

// The paths below are built from this one, which works because constants in one file are
// initialised from top to bottom.
const QString kRoot = QStringLiteral("/org/freedesktop/secrets");
const QString kCollection = kRoot + QStringLiteral("/collection/login");
// The default collection is also reached through its alias.
const QString kDefaultAlias = kRoot + QStringLiteral("/aliases/default");
const QString kSession = kRoot + QStringLiteral("/session/s1");

struct Item {
    StringMap attributes;
    Secret secret;
};

// One virtual object answers for every path below the root, so items need no D-Bus objects of
// their own; an item exists as long as its path is a key in m_items.
class Service : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }

    // A served call fills `out` and falls through to the one reply at the end, while a refused one
    // returns at once through error(). Outside the Properties interface only the member name and,
    // for some calls, the path are compared.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        const QString path = message.path();
        const QVariantList in = message.arguments();
        QVariantList out;
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            if (member == QLatin1String("GetAll"))
                out << QVariant::fromValue(QVariantMap());
            else
                return error(message, connection, "org.freedesktop.DBus.Error.InvalidArgs");
        } else if (member == QLatin1String("OpenSession")) {
            if (in.value(0).toString() != QLatin1String("plain"))
                return error(message, connection, "org.freedesktop.DBus.Error.NotSupported");
            // No session is recorded: each client gets the same path, and secrets travel
            // unencrypted.
            out << QVariant::fromValue(QDBusVariant(QString())) << QVariant::fromValue(QDBusObjectPath(kSession));
        } else if (member == QLatin1String("ReadAlias")) {
            out << QVariant::fromValue(QDBusObjectPath(kCollection));
        } else if (member == QLatin1String("CreateItem") && (path == kCollection || path == kDefaultAlias)) {
            const QVariantMap properties = qdbus_cast<QVariantMap>(in.value(0));
            Item item;
            // The attributes are a map inside a variant map, so they arrive still marshalled and
            // need a second cast.
            item.attributes = qdbus_cast<StringMap>(
                properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes")).value<QDBusArgument>());
            item.secret = qdbus_cast<Secret>(in.value(1));
            QString itemPath;
            // With the replace flag set, an item with exactly the same attributes keeps its path
            // and gets the new secret: storing "first" and then "second" leaves one item.
            for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
                if (in.value(2).toBool() && it.value().attributes == item.attributes)
                    itemPath = it.key();
            // The counter only grows, so paths run i1, i2, i3 and a deleted one is not given out
            // again.
            if (itemPath.isEmpty())
                itemPath = kCollection + QStringLiteral("/i%1").arg(++m_next);
            m_items[itemPath] = item;
            // The path "/" tells the client that no prompt is needed.
            out << QVariant::fromValue(QDBusObjectPath(itemPath)) << QVariant::fromValue(QDBusObjectPath("/"));
        } else if (member == QLatin1String("SearchItems")) {
            const StringMap wanted = qdbus_cast<StringMap>(in.value(0));
            QList<QDBusObjectPath> found;
            for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
                // An item matches when it has the wanted attributes, whatever others it carries.
                // An empty request matches every item.
                bool all = true;
                for (auto w = wanted.cbegin(); w != wanted.cend(); ++w)
                    all = all && it.value().attributes.value(w.key()) == w.value();
                if (all)
                    found << QDBusObjectPath(it.key());
            }
            // The second list is for locked items, and nothing here is ever locked.
            out << QVariant::fromValue(found) << QVariant::fromValue(QList<QDBusObjectPath>());
        } else if (member == QLatin1String("Unlock")) {
            out << in.value(0) << QVariant::fromValue(QDBusObjectPath("/"));
        } else if (member == QLatin1String("GetSecrets")) {
            SecretMap secrets;
            // Paths without an item are left out of the reply rather than refused.
            for (const QDBusObjectPath& p : qdbus_cast<QList<QDBusObjectPath>>(in.value(0)))
                if (m_items.contains(p.path()))
                    secrets[p] = m_items[p.path()].secret;
            out << QVariant::fromValue(secrets);
        } else if (member == QLatin1String("GetSecret") && m_items.contains(path)) {
            out << QVariant::fromValue(m_items[path].secret);
        } else if (member == QLatin1String("Delete") && m_items.contains(path)) {
            m_items.remove(path);
            out << QVariant::fromValue(QDBusObjectPath("/"));
        } else if (member == QLatin1String("Close")) {
        } else {
            // Also reached by GetSecret, Delete and CreateItem on a path they do not serve.
            return error(message, connection, "org.freedesktop.DBus.Error.UnknownMethod");
        }
        return connection.send(message.createReply(out));
    }

private:
    static bool error(const QDBusMessage& message, const QDBusConnection& connection, const char* name)
    {
        std::fprintf(stderr, "fake secret service: %s for %s.%s on %s\n", name, qPrintable(message.interface()),
                     qPrintable(message.member()), qPrintable(message.path()));
        return connection.send(message.createErrorReply(QLatin1String(name), QStringLiteral("not served")));
    }

    QMap<QString, Item> m_items;
    int m_next = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The types must be registered before the first call arrives, or they cannot be marshalled.
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<SecretMap>();
    qDBusRegisterMetaType<StringMap>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    Service service;
    // The name is claimed last, so a client that sees it finds the object already in place.
    if (!bus.isConnected() || !bus.registerVirtualObject(kRoot, &service, QDBusConnection::SubPath)
        || !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::fprintf(stderr, "fake secret service: cannot serve on the bus\n");
        return 1;
    }
    std::printf("ready\n");
    // Output to a pipe is buffered and exec() does not return, so without the flush the waiting
    // test would not see the line.
    std::fflush(stdout);
    return app.exec();
}

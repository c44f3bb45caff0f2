// The macOS bundle's information list and entitlements, checked where no Mac is: well-formed
// property lists holding what the application needs and no entitlement beyond it.
#include <QFile>
#include <QVariant>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Declared ahead because readDict and readValue call each other, which lets nesting go to any
// depth. Both start with the reader on a start element and leave it on the matching end element,
// so the caller's next readNextStartElement finds the sibling.
QVariant readValue(QXmlStreamReader &xml);

QVariantMap readDict(QXmlStreamReader &xml) {
    QVariantMap out;
    // Keeps the latest key until its value element arrives; a repeated key keeps the later value.
    QString key;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key")) key = xml.readElementText();
        else out.insert(key, readValue(xml));
    }
    return out;
}

QVariant readValue(QXmlStreamReader &xml) {
    const auto name = xml.name();
    if (name == QLatin1String("dict")) return readDict(xml);
    if (name == QLatin1String("array")) {
        QVariantList list;
        while (xml.readNextStartElement()) list.append(readValue(xml));
        return list;
    }
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        // Worked out before the reader moves, since name may be a view into the reader's own data.
        const bool value = name == QLatin1String("true");
        // Consumes the end tag; otherwise the enclosing loop would take it for its own end and
        // stop early.
        xml.skipCurrentElement();
        return value;
    }
    // Other types stay text, so an integer element holding 5 becomes the string "5".
    return xml.readElementText();
}

// The top dictionary of a property list file; empty (with a test failure) when it is malformed.
QVariantMap readPlist(const QString &name) {
    QFile file(qEnvironmentVariable("LOOM_HOST_DIR") + QStringLiteral("/macos/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    QXmlStreamReader xml(&file);
    QVariantMap top;
    if (xml.readNextStartElement() && xml.name() == QLatin1String("plist") && xml.readNextStartElement())
        top = readValue(xml).toMap();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return top;
}

TEST(BundleFiles, TheInformationListRegistersTheLinkSchemeAndTheMicrophoneText) {
    const QVariantMap info = readPlist(QStringLiteral("Info.plist"));
    EXPECT_EQ(info.value("CFBundleExecutable").toString(), "Loomdesk");
    EXPECT_EQ(info.value("LSMinimumSystemVersion").toString(), "12.0");
    // A missing key also gives an empty string and fails here, as does text of spaces only.
    EXPECT_FALSE(info.value("NSMicrophoneUsageDescription").toString().trimmed().isEmpty());
    QStringList schemes;
    for (const QVariant &type : info.value("CFBundleURLTypes").toList())
        for (const QVariant &scheme : type.toMap().value("CFBundleURLSchemes").toList()) schemes << scheme.toString();
    EXPECT_EQ(schemes, QStringList({"nembrix-ai"}));
}

TEST(BundleFiles, TheEntitlementsAreExactlyTheSandboxNetworkMicrophoneAndChosenFiles) {
    const QVariantMap entitlements = readPlist(QStringLiteral("Loomdesk.entitlements"));
    const QVariantMap expected{
        {"com.apple.security.app-sandbox", true},
        {"com.apple.security.network.client", true},
        {"com.apple.security.device.audio-input", true},
        {"com.apple.security.files.user-selected.read-write", true},
        {"keychain-access-groups", QVariantList()},
    };
    // Whole maps are compared, so an extra entitlement fails just as a missing one does.
    EXPECT_EQ(entitlements, expected);
}

} // namespace

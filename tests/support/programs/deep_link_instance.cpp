// A stand-in for a start of the program: claims the link relay named by the
// first argument with the links among the rest. The first start prints
// "primary" and then every link it is handed, one per line, until it has seen
// as many as its "--expect=N" argument asks; a later start prints "forwarded".
#include "platform/deep_link_relay.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return 2;
    const QString name = args.takeFirst();
    int expect = 0;
    if (!args.isEmpty() && args.first().startsWith(QStringLiteral("--expect=")))
        expect = args.takeFirst().mid(9).toInt();

    platform::DeepLinkRelay relay(name);
    const auto links = platform::DeepLinkRelay::linksFromArguments(args, QStringLiteral("nembrix-ai"));
    switch (relay.claim(links)) {
    case platform::DeepLinkRelay::Role::forwarded:
        std::printf("forwarded\n");
        return 0;
    case platform::DeepLinkRelay::Role::failed:
        std::printf("failed\n");
        return 1;
    case platform::DeepLinkRelay::Role::primary:
        break;
    }
    std::printf("primary\n");
    std::fflush(stdout);
    int seen = 0;
    QObject::connect(&relay, &platform::DeepLinkRelay::linkReceived, [&](const QUrl& link) {
        std::printf("%s\n", link.toEncoded().constData());
        std::fflush(stdout);
        if (++seen >= expect) app.quit();
    });
    QTimer::singleShot(20000, &app, [&] { app.exit(3); });
    return app.exec();
}

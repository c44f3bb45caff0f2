// The local fake of the Nembrix service as a program, for trying the app without the real one.
// Usage: fake_service [--port N]   (prints the address it serves; the user is demo@example.com /
// password, and the e-mail and two-factor code is 123456)
#include "support/fake_service/fake_nembrix_service.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    quint16 port = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--port") && i + 1 < args.size()) {
            bool ok = false;
            port = args[++i].toUShort(&ok);
            if (!ok) {
                std::fprintf(stderr, "fake_service: bad port %s\n", qPrintable(args[i]));
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: fake_service [--port N]\n");
            return 2;
        }
    }
    FakeNembrixService service(port);
    std::printf("fake Nembrix service at %s (api base %s)\n", qPrintable(service.origin()),
                qPrintable(service.apiBase()));
    std::fflush(stdout);
    return app.exec();
}

#include "nembrix_ai/main.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int nembrixAiMain(int argc, char **argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Loomdesk"));
    app.setOrganizationName(QStringLiteral("Nembrix"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Loomdesk"));
    auto *label = new QLabel(QStringLiteral("Loomdesk"));
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1100, 760);
    window.show();
    return app.exec();
}

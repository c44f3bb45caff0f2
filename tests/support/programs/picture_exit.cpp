// Ends its application while two pictures are being decoded, each held a moment on its worker.
// Its statics check, as they go, that no decode is still running: "decodes done before statics"
// on the standard output and exit code 0 if none was, exit code 3 if one outlived them.
#include "toolkit/picture_decode.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::atomic<int> running{0};
std::atomic<bool> staticsGone{false};
std::atomic<bool> outlived{false};

struct Statics {
    ~Statics() {
        staticsGone = true;
        // A decode still running has its moment to notice.
        for (int i = 0; i < 300 && running.load() > 0; ++i) std::this_thread::sleep_for(10ms);
        if (outlived || running.load() > 0) {
            std::fputs("a decode outlived the statics\n", stderr);
            std::fflush(stderr);
            _exit(3);
        }
        std::fputs("decodes done before statics\n", stdout);
        std::fflush(stdout);
    }
} statics;

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    toolkit::setPictureDecodeProbe([] {
        ++running;
        std::this_thread::sleep_for(300ms);
        if (staticsGone) outlived = true;
        --running;
    });
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    new toolkit::PictureDecode(png, QSize(32, 32), &app);
    new toolkit::PictureDecode(png, QSize(32, 32), &app);
    while (running.load() < 2) std::this_thread::sleep_for(1ms);
    return 0;
}

// One lap of the glow at 60 frames per second: the paint cost of a frame, against
// filling the same area with a solid colour (the least any frame must do). The
// glow's frame must stay well under 1 ms.
#include "nembrix_kit/nembrix_glow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace {

constexpr int framesPerLap = NembrixGlow::lapMilliseconds * 60 / 1000; // 660
// The empty chat's tile (mark 40 with an inset of 12) and the halo around it.
const QRectF tile(0, 0, 64, 64);

QImage canvas() {
    const int m = NembrixGlow::haloMargin();
    QImage img(64 + 2 * m, 64 + 2 * m, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void BM_GlowFrame(benchmark::State &state) {
    const bool dark = state.range(0) != 0;
    QImage img = canvas();
    QImage scratch;
    const int m = NembrixGlow::haloMargin();
    int frame = 0;
    for (auto _ : state) {
        img.fill(Qt::transparent);
        QPainter p(&img);
        NembrixGlow::paintShadows(p, tile.translated(m, m), dark, double(frame) / framesPerLap, &scratch);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
        frame = (frame + 1) % framesPerLap;
    }
    state.SetLabel(dark ? "dark" : "light");
}
BENCHMARK(BM_GlowFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The glow on a high-density screen (2 device pixels per logical pixel).
void BM_GlowFrameDense(benchmark::State &state) {
    const int m = NembrixGlow::haloMargin();
    QImage img(2 * (64 + 2 * m), 2 * (64 + 2 * m), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    QImage scratch;
    int frame = 0;
    for (auto _ : state) {
        img.fill(Qt::transparent);
        QPainter p(&img);
        NembrixGlow::paintShadows(p, tile.translated(m, m), false, double(frame) / framesPerLap, &scratch);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
        frame = (frame + 1) % framesPerLap;
    }
}
BENCHMARK(BM_GlowFrameDense)->Unit(benchmark::kMicrosecond);

void BM_SolidFillBaseline(benchmark::State &state) {
    QImage img = canvas();
    for (auto _ : state) {
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.fillRect(img.rect(), QColor(48, 181, 248, 40));
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_SolidFillBaseline)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); // a platform the caller chose stays
    QApplication app(argc, argv); // QPainter on images wants a GUI application for its fonts and pens
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "nembrix_ai/app/error_retry.h"

#include "nembrix_ai/api/attachment_rules.h"
#include "nembrix_ai/app/app_theme.h"
#include "support/screenshot_page.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/cut_path.h"
#include "toolkit/theme.h"
#include "test_paths.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

std::exception_ptr tooLarge() { return std::make_exception_ptr(AttachmentRejected(AttachmentProblem::tooLarge)); }

using screenshots::grabShown;

void save(const QImage &image, const QString &file) {
    const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    ASSERT_TRUE(image.save(dir + "/" + file));
}

QWidget *page(const toolkit::ThemeData &t) {
    auto *w = new QWidget;
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, t.pageBackground);
    w->setPalette(p);
    return w;
}

// The mark as the account pages show it: white on a primary tile.
class PrimaryTile : public QWidget {
public:
    explicit PrimaryTile(QWidget *parent = nullptr) : QWidget(parent) {
        setFixedSize(72, 72);
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(16, 16, 16, 16);
        l->addWidget(new LoomdeskMark(40, QColor(Qt::white), this));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(toolkit::detail::cutPath(rect(), 14), toolkit::Theme::of(this).colorScheme.primary);
    }
};

} // namespace

TEST(ErrorRetry, ShowsTheFailureAndRetriesOnClick) {
    toolkit::Theme::apply(AppTheme::light());
    int retries = 0;
    ErrorRetry view(tooLarge(), [&]() { ++retries; });
    view.show();

    auto *text = view.findChild<QLabel *>(QStringLiteral("error-retry-text"));
    auto *button = view.findChild<QPushButton *>(QStringLiteral("error-retry-button"));
    ASSERT_TRUE(text && button);
    EXPECT_EQ(text->text(), errorTextOf(&view, tooLarge()));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->palette().color(QPalette::WindowText), AppTheme::light().colorScheme.error);
    EXPECT_EQ(button->text(), AppStrings::of(&view).retry());
    EXPECT_EQ(retries, 0);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(retries, 2);
}

// Placed in a column as the screens place it: a short text stays on one line where there is room,
// and wraps within a narrow column, every line shown, where it would not fit.
TEST(ErrorRetry, KeepsAShortTextOnOneLineAndWrapsWithinANarrowColumn) {
    toolkit::Theme::apply(AppTheme::light());
    for (const int width : {480, 200}) {
        SCOPED_TRACE(width);
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        column->setContentsMargins(0, 0, 0, 0);
        auto *view = new ErrorRetry(tooLarge(), [] {});
        column->addWidget(view, 0, Qt::AlignCenter);
        page.resize(width, 400);
        page.show();
        QCoreApplication::processEvents();
        auto *text = view->findChild<QLabel *>(QStringLiteral("error-retry-text"));
        ASSERT_TRUE(text);
        const int oneLine = text->fontMetrics().horizontalAdvance(text->text());
        const QRect at(text->mapTo(&page, QPoint(0, 0)), text->size());
        EXPECT_GE(at.left(), 0);
        EXPECT_LE(at.right(), width - 1);
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        const bool wrapped = text->heightForWidth(text->width()) > text->fontMetrics().lineSpacing();
        EXPECT_EQ(wrapped, oneLine > width - 48) << oneLine;
    }
}

TEST(ErrorRetry, FollowsTheThemeAndLanguage) {
    toolkit::Theme::apply(AppTheme::light());
    ErrorRetry view(std::make_exception_ptr(std::runtime_error("boom")), nullptr);
    auto *text = view.findChild<QLabel *>(QStringLiteral("error-retry-text"));
    auto *button = view.findChild<QPushButton *>(QStringLiteral("error-retry-button"));

    toolkit::Theme::apply(AppTheme::dark());
    EXPECT_EQ(text->palette().color(QPalette::WindowText), AppTheme::dark().colorScheme.error);

    AppStrings::setCurrent(AppStrings(QStringLiteral("de")));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&view, &change);
    EXPECT_EQ(button->text(), AppStrings(QStringLiteral("de")).retry());
    AppStrings::clearCurrent();

    QTest::mouseClick(button, Qt::LeftButton); // no callback: nothing happens
    toolkit::Theme::apply(AppTheme::light());
}

// Renders the retry view and the mark on its tiles to build/screenshots/ for people to look at.
TEST(SharedViewsScreenshot, RendersEachTheme) {
    for (const bool dark : {false, true}) {
        const toolkit::ThemeData t = dark ? AppTheme::dark() : AppTheme::light();
        toolkit::Theme::apply(t);
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");

        QWidget *retryPage = page(t);
        auto *column = new QVBoxLayout(retryPage);
        column->setContentsMargins(24, 24, 24, 24);
        column->addWidget(new ErrorRetry(tooLarge(), [] {}), 0, Qt::AlignCenter);
        column->addWidget(new ErrorRetry(std::make_exception_ptr(std::runtime_error("boom")), [] {}), 0,
                          Qt::AlignCenter);
        retryPage->resize(480, 320);
        save(grabShown(retryPage), "error-retry-" + suffix + ".png");
        delete retryPage;

        QWidget *markPage = page(t);
        auto *row = new QHBoxLayout(markPage);
        row->setContentsMargins(32, 32, 32, 32);
        row->setSpacing(32);
        row->addWidget(new PrimaryTile, 0, Qt::AlignCenter);
        // Plain: the theme's text colour.
        row->addWidget(new LoomdeskMark(56), 0, Qt::AlignCenter);
        markPage->resize(240, 136);
        const QImage marks = grabShown(markPage);
        save(marks, "mark-tiles-" + suffix + ".png");
        delete markPage;
    }
    toolkit::Theme::apply(AppTheme::light());
    EXPECT_TRUE(QFile::exists(QStringLiteral(LOOM_BINARY_DIR "/screenshots/mark-tiles-dark.png")));
}

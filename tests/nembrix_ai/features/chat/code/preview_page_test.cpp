/*
 * Covers the path from a code block to a page in the browser. previewPage turns code and a
 * language name into a page or nothing, and the first tests compare its text closely, because the
 * markup around the code decides what that code may do. writeAndOpenPreview and prunePreviews are
 * run against a real temporary folder, and names, modes and contents are read back from disk. The
 * opener handed to writeAndOpenPreview only records the URL and returns a chosen result, so no
 * browser starts.
 */
#include "nembrix_ai/features/chat/code/preview_page.h"

#include "support/qt_printers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

const QString kDoctype = QStringLiteral("<!doctype html><meta charset=\"utf-8\">");

// Undoes the attribute escaping, with the ampersand last. Code that itself holds &quot; arrives as
// &amp;quot; and must come back as &quot;. With the ampersand first, the second replacement would
// turn it into a bare quote.
QString unescapeAttribute(QString text) {
    return text.replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&amp;"), QLatin1String("&"));
}

// The framed document of an HTML page, and the page without it.
std::pair<QString, QString> splitFrame(const QString &page) {
    const QString open = QStringLiteral("srcdoc=\"");
    const qsizetype start = page.indexOf(open);
    // The first plain quote ends the attribute, since quotes inside the document are written as
    // &quot;. A quote left unescaped would cut the framed text short and fail the comparison in
    // the tests. If the attribute is missing, start is -1 and this search merely begins at 7; the
    // check below then returns two empty strings.
    const qsizetype end = page.indexOf(u'"', start + open.size());
    if (start < 0 || end < 0) return {};
    // The second part keeps the markup on both sides of the document, so a check that it holds no
    // script is not disturbed by a script in the code itself.
    return {unescapeAttribute(page.mid(start + open.size(), end - start - open.size())),
            page.left(start) + page.mid(end)};
}

TEST(PreviewPageTest, HtmlRunsInASandboxedFrameHoldingTheDocument) {
    struct Case {
        // A flag more than a text: null means the code is expected behind a doctype and a newline,
        // while any non-null value, here the empty string, means it is expected unchanged.
        const char *language, *code, *framed;
    };
    const QString prefix = kDoctype + QStringLiteral("\n");
    // The language is matched in any case. A lower-case doctype without an html element still gets
    // the prefix, whereas an html element or an upper-case doctype leaves the code as it is. The
    // last case starts with a quote and a closing iframe tag, which would put its script into the
    // outer page if the quote were not escaped.
    for (const Case &c : {
             Case{"html", "<p>Hi & \"bye\"</p>", nullptr},
             Case{"HTML", "<b>x</b>", nullptr},
             Case{"htm", "<!doctype html><p>lower-case doctype, no html element</p>", nullptr},
             Case{"html", "<html><body><script>alert(1)</script></body></html>", ""},
             Case{"Htm", "<!DOCTYPE html><title>t</title>", ""},
             Case{"html", "\"></iframe><script src=\"https://evil.example/x.js\"></script>", nullptr},
         }) {
        SCOPED_TRACE(c.code);
        const QString code = QString::fromUtf8(c.code);
        const std::optional<QString> page = previewPage(code, QString::fromLatin1(c.language));
        ASSERT_TRUE(page);
        const auto [framed, outside] = splitFrame(*page);
        // Used unchanged when it is a document of its own, else made one.
        EXPECT_EQ(framed, c.framed ? code : prefix + code);
        EXPECT_TRUE(outside.startsWith(kDoctype));
        // The closing quote and the space are part of the match, so the sandbox value must be
        // exactly this one permission.
        EXPECT_TRUE(outside.contains(QLatin1String("<iframe sandbox=\"allow-scripts\" ")));
        EXPECT_FALSE(outside.contains(QLatin1String("allow-same-origin")));
        EXPECT_FALSE(outside.contains(QLatin1String("<script")));
        // This bare text rules out links in the outer page and an http-equiv meta element as well.
        EXPECT_FALSE(outside.contains(QLatin1String("http")));
    }
}

TEST(PreviewPageTest, SvgIsShownAsAnImageSoItsScriptsNeverRun) {
    struct Case {
        // The SVG expected inside the image, or null when the code should be encoded unchanged.
        // The namespace is added right after the tag name only where it is missing, because a
        // browser reads an SVG image as XML and does not draw it without one.
        const char *language, *code, *drawn;
    };
    for (const Case &c : {
             Case{"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"><script>alert(1)</script></svg>",
                  nullptr},
             Case{"SVG", "<svg width=\"10\" height=\"10\"><rect width=\"5\" height=\"5\"/></svg>",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"5\" "
                  "height=\"5\"/></svg>"},
             Case{"svg", "<?xml version=\"1.0\"?>\n<svg>é</svg>", "<?xml version=\"1.0\"?>\n<svg "
                                                                     "xmlns=\"http://www.w3.org/2000/svg\">é</svg>"},
         }) {
        SCOPED_TRACE(c.code);
        const QString code = QString::fromUtf8(c.code);
        const std::optional<QString> page = previewPage(code, QString::fromLatin1(c.language));
        ASSERT_TRUE(page);
        const QString head = kDoctype +
            QStringLiteral("<body style=\"margin:0;display:grid;place-items:center;min-height:100vh\">"
                           "<img alt=\"\" src=\"data:image/svg+xml;base64,");
        ASSERT_TRUE(page->startsWith(head));
        ASSERT_TRUE(page->endsWith(QLatin1String("\"></body>")));
        // The 9 is the length of the closing "></body> checked just above, so what remains between
        // head and end is the base64 text alone.
        const QByteArray encoded = page->mid(head.size(), page->size() - head.size() - 9).toLatin1();
        // The é in the last case shows that the code is encoded as UTF-8 before base64.
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(encoded)), c.drawn ? QString::fromUtf8(c.drawn) : code);
        EXPECT_FALSE(page->contains(QLatin1String("<script")));
        EXPECT_FALSE(page->contains(QLatin1String("<svg")));
    }
}

TEST(PreviewPageTest, MermaidIsDrawnInASandboxedFrameWithoutNetworkByTheShippedLibrary) {
    const QUrl script = previewDiagramScript();
    ASSERT_TRUE(script.isLocalFile());
    EXPECT_TRUE(script.toLocalFile().endsWith(QLatin1String("/mermaid/mermaid.min.js")));
    QFile shipped(script.toLocalFile());
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly)) << "run scripts/fetch-assets";
    const QString library = QString::fromUtf8(shipped.readAll());
    // A release with the label injection fixed (11.10.0 and later).
    QList<int> releases;
    // Captures the middle number, so 11.10.0 gives 10. Each match in the library is checked, and a
    // library of another major version gives no match and stops at the assertion below.
    for (const QRegularExpressionMatch &m :
         QRegularExpression(QStringLiteral("version:\"11\\.(\\d+)\\.\\d+\"")).globalMatch(library))
        releases.append(m.captured(1).toInt());
    ASSERT_FALSE(releases.isEmpty());
    for (int minor : releases) EXPECT_GE(minor, 10);

    // Text that would end the code's element, or the frame's attribute, stays text.
    const QString code = QStringLiteral("sequenceDiagram\n  A->>B: a & \"b\" <img src=x onerror=alert(1)></pre><script>\n");
    // Both spellings must give the same page, character for character.
    for (const char *language : {"mermaid", "Mermaid"}) {
        SCOPED_TRACE(language);
        const std::optional<QString> page = previewPage(code, QString::fromLatin1(language));
        ASSERT_TRUE(page);
        const auto [framed, outside] = splitFrame(*page);
        // The same frame as HTML code gets: scripts, but an origin of their own.
        EXPECT_TRUE(outside.startsWith(kDoctype));
        EXPECT_TRUE(outside.contains(QLatin1String("<iframe sandbox=\"allow-scripts\" ")));
        EXPECT_FALSE(outside.contains(QLatin1String("allow-same-origin")));
        EXPECT_FALSE(outside.contains(QLatin1String("<script")));
        // In the frame: no network and nothing read from disk, the library written in.
        const QString head = kDoctype +
            QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
                           "'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:\">"
                           "<body style=\"font-family:sans-serif;padding:24px\"><pre class=\"mermaid\">"
                           "sequenceDiagram\n  A-&gt;&gt;B: a &amp; \"b\" &lt;img src=x onerror=alert(1)&gt;&lt;/pre&gt;"
                           "&lt;script&gt;\n</pre><script>");
        // The initialize call comes in a second script element, after the library has defined the
        // mermaid object that it uses.
        const QString tail = QStringLiteral("</script><script>mermaid.initialize({startOnLoad:true,securityLevel:'strict'});"
                                            "</script></body>");
        // splitFrame has removed the attribute escaping, so this compares the text the frame
        // parses. There the code has its ampersands and angle brackets escaped, but its quotes
        // stay plain because they are element text.
        EXPECT_EQ(framed, head + library + tail);
        EXPECT_FALSE(framed.contains(script.toString()));
    }
}

TEST(PreviewPageTest, OtherLanguagesHaveNoPage) {
    // Names count only as a whole: svgz and html5 begin with a known name, and the leading space
    // is not trimmed away.
    for (const char *language : {"", "js", "xml", "svgz", "markdown", "html5", " html"})
        EXPECT_FALSE(previewPage(QStringLiteral("<p>x</p>"), QString::fromLatin1(language))) << language;
}

// Makes a file look last written `days` ago.
bool backdate(const QString &path, int days) {
    // Setting the time needs an open file. ReadWrite keeps the contents, whereas WriteOnly alone
    // would empty the file.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
        file.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime);
}

int modeOf(const QString &path) {
    struct stat st {};
    // lstat describes a link itself and not its target. A failure gives -1, which equals no real
    // mode.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    // Drops the file type and keeps the permission bits together with setuid, setgid and sticky,
    // so an unexpected special bit fails the comparison too.
    return int(st.st_mode & 07777);
}

class PreviewFilesTest : public ::testing::Test {
protected:
    std::optional<QString> write(const QString &page, const QString &folder) {
        return writeAndOpenPreview(page, folder, [this](const QUrl &url) {
            opened.append(url);
            return openSucceeds;
        });
    }
    QTemporaryDir temp;
    QList<QUrl> opened;
    // What the recording opener reports back as the outcome of opening the URL.
    bool openSucceeds = true;
};

TEST_F(PreviewFilesTest, EachPageGoesToANewPrivateFileThatIsOpened) {
    // The parent folder a does not exist yet, so the write has to create both levels.
    const QString folder = temp.filePath(QStringLiteral("a/preview"));
    const QString page = QStringLiteral("<!doctype html><p>é</p>");
    const std::optional<QString> first = write(page, folder);
    const std::optional<QString> second = write(page, folder);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(*first), QUrl::fromLocalFile(*second)}));
    EXPECT_EQ(modeOf(folder), 0700);
    for (const QString &path : {*first, *second}) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
        // The time, then a part nobody can guess.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{13}-\\w{6}\\.html$"))
                        .match(QFileInfo(path).fileName())
                        .hasMatch())
            << path.toStdString();
        EXPECT_EQ(modeOf(path), 0600);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(file.readAll()), page);
    }

    // A browser that does not open is not reported; the page is still written.
    openSucceeds = false;
    EXPECT_TRUE(write(page, folder));
}

TEST_F(PreviewFilesTest, AFolderPlantedAsALinkIsRefused) {
    const QString elsewhere = temp.filePath(QStringLiteral("elsewhere"));
    const QString folder = temp.filePath(QStringLiteral("preview"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    EXPECT_FALSE(write(QStringLiteral("<p>x</p>"), folder));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files).isEmpty());

    // Nor is anything in it pruned.
    QFile old(QDir(elsewhere).filePath(QStringLiteral("old.html")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    ASSERT_TRUE(backdate(old.fileName(), 3));
    // Three days is well past the 24-hour limit, so it is not its age that spares the file.
    prunePreviews(folder, 24h);
    EXPECT_TRUE(old.exists());
}

TEST_F(PreviewFilesTest, PruningRemovesOnlyOldPages) {
    const QString folder = temp.filePath(QStringLiteral("preview"));
    prunePreviews(folder, 24h); // missing: nothing to do, nothing made
    EXPECT_FALSE(QFileInfo::exists(folder));

    const std::optional<QString> fresh = write(QStringLiteral("<p>new</p>"), folder);
    const std::optional<QString> stale = write(QStringLiteral("<p>old</p>"), folder);
    ASSERT_TRUE(fresh && stale);
    QFile other(QDir(folder).filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    // Both files are now two days old, so age alone cannot explain why the text file survives and
    // the page does not.
    ASSERT_TRUE(backdate(*stale, 2));
    ASSERT_TRUE(backdate(other.fileName(), 2));
    prunePreviews(folder, 24h);
    EXPECT_TRUE(QFileInfo::exists(*fresh));
    EXPECT_FALSE(QFileInfo::exists(*stale));
    EXPECT_TRUE(other.exists());
}

} // namespace

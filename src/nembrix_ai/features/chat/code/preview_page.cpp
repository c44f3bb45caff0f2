#include "nembrix_ai/features/chat/code/preview_page.h"

#include "nembrix_ai/app/private_folder.h"
#include "toolkit/assets.h"

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

QString escapeText(const QString &text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        if (c == u'&') out += QLatin1String("&amp;");
        else if (c == u'<') out += QLatin1String("&lt;");
        else if (c == u'>') out += QLatin1String("&gt;");
        else out += c;
    }
    return out;
}

QString escapeAttribute(const QString &text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        if (c == u'&') out += QLatin1String("&amp;");
        else if (c == u'"') out += QLatin1String("&quot;");
        else out += c;
    }
    return out;
}

// An SVG shown as an image needs its namespace, which inline SVG can leave out.
QString withSvgNamespace(const QString &code) {
    qsizetype at = code.indexOf(QLatin1String("<svg"));
    while (at >= 0) {
        const qsizetype after = at + 4;
        if (after < code.size() && (code[after].isSpace() || code[after] == u'>' || code[after] == u'/')) break;
        at = code.indexOf(QLatin1String("<svg"), after);
    }
    if (at < 0) return code;
    const qsizetype end = code.indexOf(u'>', at);
    if (code.mid(at, end < 0 ? -1 : end - at).contains(QLatin1String("xmlns="))) return code;
    QString out = code;
    out.insert(at + 4, QLatin1String(" xmlns=\"http://www.w3.org/2000/svg\""));
    return out;
}

// `document` in a frame of an origin of its own, which may run scripts: nothing of the
// local file system or of other pages is within their reach.
QString framed(const QString &document) {
    return QStringLiteral("<!doctype html><meta charset=\"utf-8\">"
                          "<style>html,body{margin:0;height:100%}"
                          "iframe{display:block;border:0;width:100%;height:100%}</style>"
                          "<iframe sandbox=\"allow-scripts\" srcdoc=\"") +
        escapeAttribute(document) + QStringLiteral("\"></iframe>");
}

// The shipped diagram library's text, read once; empty when it is missing.
const QString &diagramLibrary() {
    static const QString text = [] {
        QFile file(previewDiagramScript().toLocalFile());
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "diagram library not found:" << file.fileName();
            return QString();
        }
        QString script = QString::fromUtf8(file.readAll());
        // Inside a script element nothing may close it early.
        script.replace(QLatin1String("</script"), QLatin1String("<\\/script"), Qt::CaseInsensitive);
        return script;
    }();
    return text;
}

} // namespace

bool hasPreviewPage(const QString &language) {
    const QString lang = language.toLower();
    return lang == u"html" || lang == u"htm" || lang == u"svg" || lang == u"mermaid";
}

QUrl previewDiagramScript() {
    const QString relative = QStringLiteral("mermaid/mermaid.min.js");
    const QStringList folders = toolkit::assetFolders(QStringLiteral("js"));
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(relative);
        if (QFileInfo(path).isFile()) return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    }
    return QUrl::fromLocalFile(QDir(folders.value(0)).filePath(relative));
}

std::optional<QString> previewPage(const QString &code, const QString &language) {
    const QString lang = language.toLower();
    if (lang == u"html" || lang == u"htm") {
        const QString document = code.contains(QLatin1String("<html")) || code.contains(QLatin1String("<!DOCTYPE"))
            ? code
            : QStringLiteral("<!doctype html><meta charset=\"utf-8\">\n") + code;
        return framed(document);
    }
    if (lang == u"svg") {
        // As an image, whatever scripts the drawing holds never run.
        return QStringLiteral("<!doctype html><meta charset=\"utf-8\">"
                              "<body style=\"margin:0;display:grid;place-items:center;min-height:100vh\">"
                              "<img alt=\"\" src=\"data:image/svg+xml;base64,") +
            QString::fromLatin1(withSvgNamespace(code).toUtf8().toBase64()) + QStringLiteral("\"></body>");
    }
    if (lang == u"mermaid") {
        // The library is part of the page, so the page reads no file and reaches no network;
        // it draws in a sandboxed frame at the library's strict level (no scripts or links of
        // the diagram's own).
        return framed(QStringLiteral("<!doctype html><meta charset=\"utf-8\">"
                                     "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                                     "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
                                     "font-src data:\">"
                                     "<body style=\"font-family:sans-serif;padding:24px\"><pre class=\"mermaid\">") +
                      escapeText(code) + QStringLiteral("</pre><script>") + diagramLibrary() +
                      QStringLiteral("</script><script>mermaid.initialize({startOnLoad:true,securityLevel:'strict'});"
                                     "</script></body>"));
    }
    return std::nullopt;
}

QString defaultPreviewFolder() {
    QString name = QStringLiteral("nembrix-ai-preview");
#ifdef Q_OS_UNIX
    // The temporary directory may be shared by every user: each has a folder of their own.
    name += QStringLiteral("-%1").arg(::geteuid());
#endif
    return QDir(QDir::tempPath()).filePath(name);
}

std::optional<QString> writeAndOpenPreview(const QString &page, const QString &folder,
                                           const std::function<bool(const QUrl &)> &openUrl) {
    try {
        ensurePrivateFolder(folder);
    } catch (const std::exception &e) {
        qWarning().noquote() << "preview not written:" << e.what();
        return std::nullopt;
    }
    // Created exclusively, readable by this user only, under a name nobody can guess.
    QTemporaryFile file(QDir(folder).filePath(
        QStringLiteral("%1-XXXXXX.html").arg(QDateTime::currentMSecsSinceEpoch())));
    file.setAutoRemove(false);
    const QByteArray bytes = page.toUtf8();
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        qWarning().noquote() << "preview not written:" << file.errorString();
        file.remove();
        return std::nullopt;
    }
    const QString path = QFileInfo(file.fileName()).absoluteFilePath();
    file.close();
    if (!openUrl(QUrl::fromLocalFile(path))) qWarning().noquote() << "preview not opened:" << path;
    return path;
}

std::function<QCoro::Task<>(QString page)> openPreview = [](QString page) -> QCoro::Task<> {
    writeAndOpenPreview(page, defaultPreviewFolder(), [](const QUrl &url) { return QDesktopServices::openUrl(url); });
    co_return;
};

void prunePreviews(const QString &folder, std::chrono::seconds age) {
    const QFileInfo info(folder);
    if (!info.exists() && !info.isSymLink()) return;
    try {
        ensurePrivateFolder(folder);
    } catch (const std::exception &e) {
        qWarning().noquote() << "previews not pruned:" << e.what();
        return;
    }
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-age.count());
    const QFileInfoList pages =
        QDir(folder).entryInfoList({QStringLiteral("*.html")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &page : pages)
        if (page.lastModified().toUTC() < before) QFile::remove(page.absoluteFilePath());
}

#include "nembrix_ai/bridge/workspace_guard.h"

#include <QCoroFuture>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

QString quote(QStringView text) { return u'"' + text.toString() + u'"'; }

// "^[A-Za-z]:"
bool hasDrive(QStringView p) {
    if (p.size() < 2 || p[1] != u':') return false;
    const char16_t c = p[0].unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The characters Windows refuses in names: < > " | ? * and the controls 0 to 31.
bool hasBadChars(QStringView text) {
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
            return true;
    }
    return false;
}

bool equalsAsciiNoCase(QStringView text, QStringView lower) {
    if (text.size() != lower.size()) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        if (c != lower[i].unicode()) return false;
    }
    return true;
}

bool isPortDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || u == u'\u00b9' || u == u'\u00b2' || u == u'\u00b3';
}

// A Windows device name with or without an extension: con, prn, aux, nul,
// com0-9 and lpt0-9 (also with superscript 1 to 3), conin$, conout$. Windows
// ignores spaces between the name and its extension, so "nul .txt" is the
// device as well.
bool isReservedName(QStringView segment) {
    const qsizetype dot = segment.indexOf(u'.');
    QStringView base = dot < 0 ? segment : segment.left(dot);
    while (base.endsWith(u' ')) base.chop(1);
    for (const char16_t *name : {u"con", u"prn", u"aux", u"nul", u"conin$", u"conout$"})
        if (equalsAsciiNoCase(base, QStringView(name))) return true;
    if (base.size() == 4 && isPortDigit(base[3]))
        return equalsAsciiNoCase(base.left(3), u"com") || equalsAsciiNoCase(base.left(3), u"lpt");
    return false;
}

bool startsWithNoCase(QStringView text, QStringView prefix) {
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

// Windows compares names by upper-casing each UTF-16 unit on its own. Folding
// whole strings instead (lower-casing, or "ß" to "SS") would make names equal
// that are different folders on disk (the Kelvin sign lower-cases to "k").
QString key(QStringView path) {
    QString k = path.toString();
    for (QChar &ch : k) {
        if (ch.isSurrogate()) continue;
        const char32_t up = QChar::toUpper(char32_t(ch.unicode()));
        if (up <= 0xffff) ch = QChar(char16_t(up));
    }
    k.replace(u'/', u'\\');
    while (k.endsWith(u'\\')) k.chop(1);
    return k;
}

struct Canonical {
    QString path;     // the whole canonical path
    QString existing; // its part that exists, as the file system resolved it
};

// The canonical form of a normalized path: the links of its deepest existing
// ancestor resolved, the missing tail kept as written.
Canonical canonicalOf(const QString &path, const FileProbe &fs) {
    QString current = path;
    QStringList tailReversed;
    while (fs.typeOf(current.toStdU16String(), false) == FileEntryType::notFound) {
        const qsizetype slash = current.lastIndexOf(u'\\');
        if (slash >= 3) {
            tailReversed.append(current.mid(slash + 1));
            current.truncate(slash);
            continue;
        }
        if (current.size() > 3) {
            tailReversed.append(current.mid(3));
            current.truncate(3);
        }
        break;
    }
    QString resolved = QString::fromStdU16String(fs.finalPath(current.toStdU16String()));
    if (startsWithNoCase(resolved, u"\\\\?\\UNC\\") || resolved.startsWith(u"\\\\.\\"))
        throw PathRefused(quote(path) + u" leads to a network or device path, which is not allowed."_s);
    if (resolved.startsWith(u"\\\\?\\")) {
        resolved.remove(0, 4);
        if (resolved.startsWith(u"\\\\"))
            throw PathRefused(quote(path) + u" leads to a network path, which is not allowed."_s);
    }
    while (resolved.size() >= 4 && resolved.endsWith(u'\\')) resolved.chop(1);
    Canonical result{resolved, resolved};
    if (!tailReversed.isEmpty()) {
        if (!result.path.endsWith(u'\\')) result.path += u'\\';
        for (qsizetype i = tailReversed.size() - 1; i >= 0; --i) {
            result.path += tailReversed[i];
            if (i > 0) result.path += u'\\';
        }
    }
    return result;
}

QStringList canonicalRootsNow(const QStringList &roots, const FileProbe &fs) {
    QStringList result;
    QStringList keys;
    for (const QString &root : roots) {
        try {
            const QString normalized = WorkspaceGuard::normalize(root);
            if (fs.typeOf(normalized.toStdU16String(), true) != FileEntryType::folder) continue;
            const QString canonical = canonicalOf(normalized, fs).path;
            const QString k = key(canonical);
            if (keys.contains(k)) continue;
            keys.append(k);
            result.append(canonical);
        } catch (const PathRefused &) {
        } catch (const FileProbeError &) {
        }
    }
    return result;
}

QString resolveNow(const QStringList &roots, const FileProbe &fs, const QString &path) {
    const QStringList canonicalRoots = canonicalRootsNow(roots, fs);
    if (canonicalRoots.isEmpty())
        throw PathRefused(QStringLiteral(
            "No workspace folder is available on this PC. The person can add one in Loomdesk → "
            "Settings → Desktop bridge → Local files and terminal."));
    QString p = path.trimmed();
    p.replace(u'/', u'\\');
    if (p.isEmpty()) throw PathRefused(QStringLiteral("The path is empty."));
    if (!hasDrive(p) && !p.startsWith(u'\\')) p = canonicalRoots.first() + u'\\' + p;
    const QString normalized = WorkspaceGuard::normalize(p);
    Canonical canonical;
    try {
        canonical = canonicalOf(normalized, fs);
    } catch (const FileProbeError &e) {
        throw PathRefused(u"Could not resolve "_s + quote(path) + u": "_s + QString::fromUtf8(e.what()) +
                          u'.');
    }
    // The part that exists must itself lie inside the root: a missing tail is
    // compared only by name, and a name that differs from the root's on disk
    // (another case rule, a folder still to be made) must not pass for it.
    for (const QString &root : canonicalRoots)
        if (WorkspaceGuard::isInside(canonical.path, root) &&
            WorkspaceGuard::isInside(canonical.existing, root))
            return canonical.path;
    throw PathRefused(quote(path) + u" is outside the workspace folders ("_s +
                      canonicalRoots.join(QStringLiteral(", ")) +
                      u"). Only paths inside them can be used."_s);
}

GuardedFile readNow(const QStringList &roots, const FileProbe &fs, const QString &path, qint64 maxBytes) {
    GuardedFile file;
    file.path = resolveNow(roots, fs, path);
    const std::u16string target = file.path.toStdU16String();
    try {
        const FileEntryType type = fs.typeOf(target, false);
        if (type == FileEntryType::notFound) return file;
        file.exists = true;
        if (type != FileEntryType::file) {
            file.error = QStringLiteral("Not a regular file");
            return file;
        }
        file.bytes = QByteArray::fromStdString(fs.readRegularFile(target, size_t(std::max<qint64>(maxBytes, 0))));
    } catch (const FileProbeError &e) {
        file.exists = true;
        file.error = QString::fromUtf8(e.what());
    }
    return file;
}

// Runs blocking file-system work on the thread pool. QtConcurrent would wrap a
// thrown exception in QUnhandledException, so the outcome carries it instead.
template <typename T, typename Fn>
QCoro::Task<T> onWorker(Fn fn) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([fn = std::move(fn)]() -> Outcome {
        try {
            return Outcome{fn(), nullptr};
        } catch (...) {
            return Outcome{std::nullopt, std::current_exception()};
        }
    });
    Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace

const char *PathRefused::what() const noexcept {
    what_ = toString().toStdString();
    return what_.c_str();
}

WorkspaceGuard::WorkspaceGuard(QStringList roots, std::shared_ptr<const FileProbe> probe)
    : roots_(std::move(roots)), probe_(probe ? std::move(probe) : FileProbe::system()) {}

QCoro::Task<QString> WorkspaceGuard::resolve(const QString &path) const {
    // Copies only: the task may outlive the guard.
    return onWorker<QString>(
        [roots = roots_, probe = probe_, path] { return resolveNow(roots, *probe, path); });
}

QCoro::Task<GuardedFile> WorkspaceGuard::read(const QString &path, qint64 maxBytes) const {
    return onWorker<GuardedFile>(
        [roots = roots_, probe = probe_, path, maxBytes] { return readNow(roots, *probe, path, maxBytes); });
}

QCoro::Task<QStringList> WorkspaceGuard::canonicalRoots() const {
    return onWorker<QStringList>(
        [roots = roots_, probe = probe_] { return canonicalRootsNow(roots, *probe); });
}

QString WorkspaceGuard::normalize(const QString &path) {
    QString p = path.trimmed();
    p.replace(u'/', u'\\');
    if (p.isEmpty()) throw PathRefused(QStringLiteral("The path is empty."));
    const QString quoted = quote(path);
    if (p.startsWith(u"\\\\"))
        throw PathRefused(quoted + u" is a network or device path; only folders on this PC inside the "
                                   u"workspaces can be used."_s);
    if (p.startsWith(u'\\'))
        throw PathRefused(quoted +
                          u" has no drive letter; use a full path such as C:\\folder\\file.txt."_s);
    const bool drive = hasDrive(p);
    if (drive && (p.size() == 2 || p[2] != u'\\'))
        throw PathRefused(quoted + u" is relative to the current folder of a drive; use a full path "
                                   u"such as C:\\folder\\file.txt."_s);
    const QStringView rest = drive ? QStringView(p).mid(3) : QStringView(p);
    if (drive && rest.contains(u':'))
        throw PathRefused(quoted + u" contains \":\" (alternate data streams are not allowed)."_s);
    if (hasBadChars(rest))
        throw PathRefused(quoted + u" contains characters Windows does not allow in file names."_s);
    QList<QStringView> kept;
    for (const QStringView segment : rest.split(u'\\')) {
        if (segment.isEmpty() || segment == u".") continue;
        if (segment == u"..") {
            if (kept.isEmpty()) throw PathRefused(quoted + u" goes above the drive root."_s);
            kept.removeLast();
            continue;
        }
        if (segment.endsWith(u'.') || segment.endsWith(u' '))
            throw PathRefused(quoted + u": "_s + quote(segment) +
                              u" ends with a dot or a space, which Windows drops; use the real name."_s);
        if (isReservedName(segment))
            throw PathRefused(quoted + u": "_s + quote(segment) +
                              u" is a reserved device name on Windows."_s);
        kept.append(segment);
    }
    if (!drive) throw PathRefused(quoted + u" is not an absolute path."_s);
    QString result = p.left(2).toUpper() + u'\\';
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (i > 0) result += u'\\';
        result += kept[i];
    }
    return result;
}

bool WorkspaceGuard::isInside(const QString &path, const QString &root) {
    const QString k = key(path);
    const QString r = key(root);
    return k == r || (k.size() > r.size() && k.startsWith(r) && k[r.size()] == u'\\');
}

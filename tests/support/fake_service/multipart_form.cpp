#include "support/fake_service/multipart_form.h"

namespace {

// Splits "a; b=\"x;y\"; c" at semicolons outside quotes.
QList<QByteArray> splitParameters(const QByteArray &value) {
    QList<QByteArray> out;
    QByteArray current;
    bool quoted = false;
    for (char c : value) {
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            out.append(current.trimmed());
            current.clear();
        } else {
            current.append(c);
        }
    }
    out.append(current.trimmed());
    return out;
}

std::optional<QByteArray> parameter(const QByteArray &headerValue, const QByteArray &key) {
    const QList<QByteArray> params = splitParameters(headerValue);
    for (qsizetype i = 1; i < params.size(); ++i) {
        const qsizetype eq = params[i].indexOf('=');
        if (eq < 0 || params[i].left(eq).trimmed().toLower() != key) continue;
        QByteArray v = params[i].mid(eq + 1).trimmed();
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
        return v;
    }
    return std::nullopt;
}

} // namespace

std::optional<QList<MultipartFormPart>> parseMultipartForm(const QByteArray &contentType, const QByteArray &body) {
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data")) return std::nullopt;
    const std::optional<QByteArray> boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->isEmpty()) return std::nullopt;
    const QByteArray delimiter = "--" + *boundary;

    QList<MultipartFormPart> parts;
    qsizetype at = body.indexOf(delimiter);
    if (at < 0) return std::nullopt;
    for (;;) {
        at += delimiter.size();
        if (body.mid(at, 2) == "--") return parts; // closing delimiter
        if (body.mid(at, 2) != "\r\n") return std::nullopt;
        at += 2;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", at);
        if (headEnd < 0) return std::nullopt;
        MultipartFormPart part;
        for (const QByteArray &line : body.mid(at, headEnd - at).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.isEmpty()) continue;
            const qsizetype colon = trimmed.indexOf(':');
            if (colon <= 0) return std::nullopt;
            part.headers.append({trimmed.left(colon).trimmed(), trimmed.mid(colon + 1).trimmed()});
        }
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0) return std::nullopt;
        part.data = body.mid(headEnd + 4, next - headEnd - 4);
        for (const auto &[name, value] : part.headers) {
            if (name.compare("Content-Disposition", Qt::CaseInsensitive) == 0) {
                part.name = parameter(value, "name").value_or(QByteArray());
                part.fileName = parameter(value, "filename");
            } else if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
                part.contentType = value;
            }
        }
        parts.append(part);
        at = next + 2;
    }
}

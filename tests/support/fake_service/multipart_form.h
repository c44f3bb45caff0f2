#pragma once
// Reads a multipart/form-data body, as the fake service and the transport tests need it.

#include "support/test_http_server.h"

#include <QByteArray>
#include <QList>

#include <optional>

struct MultipartFormPart {
    QByteArray name;                    // as written in Content-Disposition (no unescaping)
    std::optional<QByteArray> fileName; // present for file parts
    std::optional<QByteArray> contentType;
    TestHttpHeaders headers;
    QByteArray data;
};

// The parts of `body` under `contentType` ("multipart/form-data; boundary=..."), or nullopt
// when the type is not multipart form data or the body is not well formed.
std::optional<QList<MultipartFormPart>> parseMultipartForm(const QByteArray &contentType, const QByteArray &body);

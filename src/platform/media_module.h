#pragma once
// What records and speaks through Qt Multimedia and Qt TextToSpeech lives in a library of its own,
// AppMedia, loaded on first use: neither those libraries nor the twenty they bring (the sound
// server's client, codecs) are loaded at start, for a program that may never record or speak.
//
// The library sits beside the application library and gives its MediaModule through the C
// function `loomMediaModule`.

#include "platform/native_plugins.h"

#include <QString>
#include <QVariantMap>

#include <memory>

class Speaker;

namespace platform {

class MediaModule {
public:
    virtual ~MediaModule() = default;

    // A call of the audio recorder plugin (see registerQtAudioRecorderPlugin).
    virtual ChannelReply recorderCall(const QString &method, const QVariantMap &arguments) = 0;
    // The system's text-to-speech voice; `engine` by name, empty for the platform's default.
    virtual std::unique_ptr<Speaker> makeSpeaker(const QString &engine) = 0;

    // The module, loaded by the first call and kept; null when the library cannot be loaded,
    // with the reason in `error`.
    static MediaModule *load(QString *error = nullptr);
    // Whether it has been loaded (by a first use).
    static bool isLoaded();
};

} // namespace platform

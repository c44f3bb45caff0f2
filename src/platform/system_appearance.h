#pragma once
// What the desktop asks of the applications' looks: a dark or a light colour
// scheme, and fewer animations. The program makes one SystemAppearance over
// the source of its desktop (the desktop portal on Linux, the system's own
// settings on macOS and Windows) and follows its changes while it runs;
// views read it through instance().

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

struct AppearancePreferences {
    std::optional<bool> dark; // none: the desktop states no preference
    bool reduceMotion = false;
    bool operator==(const AppearancePreferences &) const = default;
};

// Where the preferences come from; emits changed() whenever it learns of a
// change (also when it first learns the values it could not read at once).
class AppearanceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual AppearancePreferences preferences() const = 0;

signals:
    void changed();
};

// A source that reads the system's settings through `read` and reads them
// again when Qt passes on the system's theme notice (QEvent::ThemeChange) or
// when `watch` reports a change Qt does not pass on. The source of macOS and
// Windows.
class NoticeAppearanceSource : public AppearanceSource {
    Q_OBJECT
public:
    using Reader = std::function<AppearancePreferences()>;
    // Calls its argument on the UI thread at each change; the object it
    // returns (owned by the source) stops watching when deleted. May be null.
    using Watcher = std::function<QObject *(std::function<void()>)>;

    explicit NoticeAppearanceSource(Reader read, Watcher watch = {}, QObject *parent = nullptr);
    AppearancePreferences preferences() const override { return preferences_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reread();

    Reader read_;
    AppearancePreferences preferences_;
    bool pending_ = false;
};

class SystemAppearance : public QObject {
    Q_OBJECT
public:
    // `fallbackDark` stands in while the source states no colour preference.
    // The first one made becomes instance() until it goes.
    SystemAppearance(std::unique_ptr<AppearanceSource> source, bool fallbackDark, QObject *parent = nullptr);
    ~SystemAppearance() override;

    static SystemAppearance *instance();

    bool prefersDark() const { return preferences_.dark.value_or(fallbackDark_); }
    bool reduceMotion() const { return preferences_.reduceMotion; }
    const AppearancePreferences &preferences() const { return preferences_; }

    // The source of this desktop: the portal on Linux, the system's settings elsewhere.
    static std::unique_ptr<AppearanceSource> makeSystemSource();
    // The desktop's scheme as the application's palette shows it; read before any theme applies.
    static bool paletteIsDark();

signals:
    // Only when a preference really changed.
    void changed();

private:
    void refresh();

    std::unique_ptr<AppearanceSource> source_;
    bool fallbackDark_;
    AppearancePreferences preferences_;
};

// Calls `apply` with the desktop's reduced-motion preference now and again at
// each change, for as long as `receiver` lives (false while there is no
// SystemAppearance).
void followReducedMotion(QObject *receiver, std::function<void(bool)> apply);

} // namespace platform

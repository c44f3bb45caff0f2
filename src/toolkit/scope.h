#pragma once
// A value published for a widget subtree, found from any descendant by walking
// up its parents: Scope<T>::of(widget).

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <typeinfo>

namespace toolkit {

namespace detail {
// One dynamic property per published type; the name is stable for the process.
template <typename T>
const char *scopePropertyName() {
    static const QByteArray name = QByteArray("_toolkit_scope_") + typeid(T).name();
    return name.constData();
}
} // namespace detail

template <typename T>
class Scope {
public:
    // Publishes `value` (not owned) for `host` and its descendants. Publishing
    // again replaces the value; publishing nullptr withdraws it.
    static void provide(QWidget *host, T *value) {
        host->setProperty(detail::scopePropertyName<T>(),
                          value ? QVariant::fromValue(reinterpret_cast<quintptr>(value)) : QVariant());
    }

    // Publishes a value owned by `host`: it lives as long as the widget.
    static void provideOwned(QWidget *host, std::shared_ptr<T> value) {
        auto *holder = new Holder(host, std::move(value));
        holder->setObjectName(QStringLiteral("_scope_holder"));
        provide(host, holder->value.get());
    }

    // The nearest value published on `widget` or one of its ancestors; nullptr
    // when there is none.
    static T *of(const QObject *widget) {
        for (const QObject *w = widget; w; w = w->parent()) {
            const QVariant v = w->property(detail::scopePropertyName<T>());
            if (v.isValid()) return reinterpret_cast<T *>(v.value<quintptr>());
        }
        return nullptr;
    }

private:
    struct Holder : QObject {
        Holder(QObject *parent, std::shared_ptr<T> v) : QObject(parent), value(std::move(v)) {}
        // The host's other children may outlive the holder while the host is torn
        // down (a focused field reacting to losing focus): withdraw the value so
        // they find the one above instead of a freed one.
        ~Holder() override {
            QObject *host = parent();
            const char *name = detail::scopePropertyName<T>();
            if (host && host->property(name).value<quintptr>() == reinterpret_cast<quintptr>(value.get()))
                host->setProperty(name, QVariant());
        }
        std::shared_ptr<T> value;
    };
};

} // namespace toolkit

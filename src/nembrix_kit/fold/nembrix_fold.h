#pragma once

#include "nembrix_kit/foldable/foldable_data.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

class FoldableProvider;
class FoldablePlatform;

enum class NembrixFoldBridge { none, cutoutsOnly, full };
enum class NembrixFoldPosture { closed, book, flat, unsupported };

QString toString(NembrixFoldPosture posture);

// The device's posture, its hinge (only when half open like a book) and its cameras.
struct NembrixFoldInfo {
    NembrixFoldPosture posture = NembrixFoldPosture::unsupported;
    std::optional<QRectF> hinge; // window coordinates
    QList<QRectF> cameras;

    static NembrixFoldInfo unsupported() { return {}; }

    friend bool operator==(const NembrixFoldInfo &, const NembrixFoldInfo &) = default;
    QString toString() const;

    // Derives the info from a snapshot.
    static NembrixFoldInfo from(const FoldableData &data);
};

size_t qHash(const NembrixFoldInfo &info, size_t seed = 0);

// Wraps the application so that layouts can ask where the hinge is.
class NembrixFold : public QWidget {
    Q_OBJECT
public:
    explicit NembrixFold(QWidget *child, NembrixFoldBridge bridge = NembrixFoldBridge::none,
                         QWidget *parent = nullptr, FoldablePlatform *platform = nullptr);

    FoldableProvider *provider() const { return provider_; }
    NembrixFoldBridge bridge() const { return bridge_; }
    void setBridge(NembrixFoldBridge bridge);

    // The fold state seen from `widget`: unsupported when nothing folds or no NembrixFold is above.
    static NembrixFoldInfo of(const QWidget *widget);
    // The aspects of the fold state `of` reads; readers refresh when one of these changes.
    static FoldableAspects aspectsOf(const QWidget *widget);

private:
    FoldableProvider *provider_;
    NembrixFoldBridge bridge_;
};

#pragma once

#include "nembrix_ai/api/model_catalog.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

// Opens the model picker as a bottom sheet three quarters of the window tall
// and yields the chosen key, or none when the sheet is dismissed. A non-empty
// `note` stands above the list in the error colour.
// Inside co_await, pass named locals of these exact types.
QCoro::Task<std::optional<QString>> showModelPicker(QWidget *context, ModelCatalog catalog, QString selected,
                                                    QString note);
// The same without a note.
QCoro::Task<std::optional<QString>> showModelPicker(QWidget *context, ModelCatalog catalog, QString selected);

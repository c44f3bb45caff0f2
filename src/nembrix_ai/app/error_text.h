#pragma once
// The one text the application shows for any failure, in the UI's language.

#include <QString>

#include <exception>

class QWidget;

// Attachment refusals, the assistant's named refusals (approval closed,
// conversation busy, nothing to undo, free limit) in that order; everything
// else is worded by the account texts' general error sentences.
QString errorTextOf(const QWidget *context, const std::exception_ptr &error);
QString errorTextOf(const QWidget *context, const std::exception &error);

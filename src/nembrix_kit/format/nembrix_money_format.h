#pragma once
// Amounts of money written the way a language writes them.

#include <QString>
#include <QtGlobal>

class NembrixMoneyFormat {
public:
    NembrixMoneyFormat(QString symbol, int decimals, QString decimalSeparator, QString groupSeparator,
                       bool symbolFirst, bool spaced);

    // The format of a language tag ("de", "de-AT", "de_DE", "DE" all mean German)
    // for a currency code in any letter case.
    static NembrixMoneyFormat of(const QString &language, const QString &currency = QStringLiteral("EUR"));

    // The amount rounded to whole minor units (NembrixNumbers::toMinorUnits), then formatMinor.
    QString format(double amount) const;
    // "-" first for a negative amount, then symbol and grouped digits in the format's order.
    QString formatMinor(qint64 minor) const;

    const QString &symbol() const { return symbol_; }
    int decimals() const { return decimals_; }
    const QString &decimalSeparator() const { return decimalSeparator_; }
    const QString &groupSeparator() const { return groupSeparator_; }
    bool symbolFirst() const { return symbolFirst_; }
    bool spaced() const { return spaced_; }

private:
    QString symbol_;
    int decimals_ = 2;
    QString decimalSeparator_;
    QString groupSeparator_;
    bool symbolFirst_ = true;
    bool spaced_ = false;
};

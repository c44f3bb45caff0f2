/*
 * Builds the cost summary of an answer from its receipt, with the wording and the euro format both
 * taken from the language of the given texts.
 */
#include "nembrix_ai/features/chat/message/receipt_line.h"

#include "nembrix_ai/app/app_formats.h"

#include <QStringList>

#include <cmath>

QString receiptPrice(const AppStrings &texts, const Receipt &receipt) {
    if (receipt.freeRetry) return texts.freeRetry();
    const QString amount = formatEur(texts.languageCode(), receipt.amountEur);
    // Tested before the API price, so a receipt that has both shows only the allowance wording.
    if (receipt.fromFreeAllowance()) return texts.receiptFreeAllowance(amount);
    if (!receipt.apiPriceEur) return amount;
    return texts.receiptPrice(formatEur(texts.languageCode(), *receipt.apiPriceEur), amount);
}

QString receiptLine(const AppStrings &texts, const Receipt &receipt) {
    // Steps and price are added unconditionally; only the tier and the saving can be absent.
    QStringList parts{texts.receiptSteps(int(receipt.steps))};
    if (!receipt.tier.isEmpty()) parts << texts.receiptTier(receipt.tier);
    parts << receiptPrice(texts, receipt);
    // Halves away from zero: 12.5 gives 13, and 0.4 gives a shown 0.
    if (receipt.savedPct > 0) parts << texts.receiptSaved(QString::number(qint64(std::round(receipt.savedPct))));
    return parts.join(QStringLiteral(" \u00B7 "));
}

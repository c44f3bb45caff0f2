#pragma once
// What an answer cost, as the one line under it: "3 steps · Tier: pro · API price €0.02 → you
// pay €0.01 · est. 40% less than the strongest model".

#include "nembrix_ai/api/receipt.h"
#include "nembrix_ai/l10n/app_strings.h"

#include <QString>

// Steps, the tier when there is one, the price, and the saving when above 0, joined by " · ".
QString receiptLine(const AppStrings &texts, const Receipt &receipt);

// The price part: "Free retry"; the amount from the free allowance; the amount alone without
// an API price; else the API price and what the user pays.
QString receiptPrice(const AppStrings &texts, const Receipt &receipt);

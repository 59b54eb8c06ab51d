#pragma once

#include "ChainParams.h"

namespace vlp
{

/** The effective parameters: base with the given macros stored and applied, sanitized. */
ChainParams applyMacros (const ChainParams& base, const ToneMacros& macros);

/** One-click adjustments offered on a calibration proposal. */
enum QuickTweak
{
    keepNatural = 0,
    warmer = 1,
    stronger = 2,
    clearer = 3,
    moreBass = 4,
    lessBackgroundNoise = 5,
};

/** Applies adjustment `kind` (0..5; anything else only sanitizes) to params in place. */
void applyQuickTweak (ChainParams& params, int kind);

} // namespace vlp

#pragma once

#include <span>

namespace vlp::ui
{

/** One German interface text and its English counterpart, both UTF-8. */
struct TranslationPair
{
    const char* german;
    const char* english;
};

/** The fixed vocabulary of the English interface, in table order. */
std::span<const TranslationPair> getTranslationPairs() noexcept;

} // namespace vlp::ui

#pragma once

#include "app/PageHarness.h"

#include "ui/widgets/Section.h"

#include <set>

namespace vlp::ui::test
{

/** The page fixture with what the equaliser, dynamics, noise-and-tone and signal-chain tests share: a page at the
    main window's first size, the keys an edit changed, and a preset mark cleared between edits. */
class ChainPagesFixture : public vlp::test::PageFixture
{
protected:
    /** A page of the given type shown alone at the main window's first page size: content 1320 px wide. */
    template <typename PageType>
    std::unique_ptr<PageType> makePage()
    {
        auto page = std::make_unique<PageType> (*state);
        showAlone (*page, 1320);
        return page;
    }

    /** Keys whose values differ between two records. */
    static std::set<std::string> changedKeys (const FieldMap& before, const FieldMap& after)
    {
        std::set<std::string> keys;
        for (const auto& [key, value] : after)
            if (before.at (key) != value)
                keys.insert (key);
        return keys;
    }

    /** Clears the preset's modified mark without changing a parameter. */
    void clearModified() { state->applyPresetParams (state->getParams(), "Test"); }

    /** The section of the page with that title (German). */
    static Section* findSection (juce::Component& page, const juce::String& title)
    {
        for (auto* section : vlp::test::findChildren<Section> (page))
            if (section->title == title)
                return section;
        return nullptr;
    }
};

} // namespace vlp::ui::test

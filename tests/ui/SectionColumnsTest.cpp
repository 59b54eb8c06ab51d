/*
 * Runs a section layout on hand-built specs and compares the bounds it sets and the value it
 * returns with fixed pixel values. Built turns the specs of one case into real sections with dummy
 * parts and keeps both alive while the layout works on plain pointers to them. Specs, expected
 * bounds and sections share one order, so index i means the same section in all three.
 */
#include "UiTestSupport.h"

#include "ui/pages/SectionColumns.h"

#include <memory>
#include <vector>

namespace vlp::ui
{
namespace
{
    struct SectionSpec
    {
        bool subtitle;
        std::vector<int> items; // widths
        int side;               // width, 0 for none
        int fullWidth;          // height, 0 for none
    };

    /** Sections made to a spec, with dummy components for items, side and full-width parts. */
    struct Built
    {
        explicit Built (const std::vector<SectionSpec>& specs)
        {
            for (const auto& spec : specs)
            {
                // An empty subtitle gives a lower header: in the cases below the same single row
                // needs 190 px with a subtitle and 152 px without, 38 px less.
                auto section = std::make_unique<Section> ("Titel", spec.subtitle ? "Untertitel" : "", false);
                for (auto width : spec.items)
                {
                    parts.push_back (std::make_unique<juce::Component>());
                    section->addItem (parts.back().get(), width);
                }
                if (spec.side > 0)
                {
                    parts.push_back (std::make_unique<juce::Component>());
                    section->sideComponent = parts.back().get();
                    section->sideWidth = spec.side;
                }
                if (spec.fullWidth > 0)
                {
                    parts.push_back (std::make_unique<juce::Component>());
                    section->fullWidthComponent = parts.back().get();
                    section->fullWidthHeight = spec.fullWidth;
                }
                sections.push_back (std::move (section));
            }
        }

        // Lends the sections in spec order; the pointers are valid only as long as this Built
        // lives.
        std::vector<Section*> pointers() const
        {
            std::vector<Section*> result;
            for (auto& s : sections)
                result.push_back (s.get());
            return result;
        }

        // Declared before the sections and so destroyed after them, since the sections are handed
        // plain pointers to these components.
        std::vector<std::unique_ptr<juce::Component>> parts;
        std::vector<std::unique_ptr<Section>> sections;
    };
} // namespace

TEST (SectionColumns, PlacesEachSectionInTheShortestColumnAtTheHeightItsRowsNeed)
{
    const struct
    {
        const char* what;
        // With columns at 0 the width decides: 1150 px gives one column, 1151 px two of (1151 - 40
        // - 16) / 2 = 547 px, the second at 20 + 547 + 16 = 583.
        int width, startY, columns;
        std::vector<SectionSpec> sections;
        // In the case with four sections the left column ends at 20 + 352 + 16 = 388. The right
        // one ends at 188 and then at 356, still higher than 388, so the fourth section goes right
        // as well.
        std::vector<juce::Rectangle<int>> bounds;
        // The lowest bottom edge plus 16 px: 20 + 190 + 16 = 226 in the first case.
        int result;
    } cases[] = {
        { "1150 px: one column", 1150, 20, 0, { { true, { 84 }, 0, 0 } }, { { 20, 20, 1110, 190 } }, 226 },
        { "1151 px: two columns side by side", 1151, 20, 0, { { true, { 84 }, 0, 0 }, { false, { 84 }, 0, 0 } },
          { { 20, 20, 547, 190 }, { 583, 20, 547, 152 } }, 226 },
        { "items that fill the limit exactly stay in one row", 1150, 0, 0, { { false, { 535, 535 }, 0, 0 } },
          { { 20, 0, 1110, 152 } }, 168 },
        { "one pixel more wraps", 1150, 0, 0, { { false, { 535, 536 }, 0, 0 } }, { { 20, 0, 1110, 252 } }, 268 },
        { "a side component narrows the rows", 1150, 0, 0, { { false, { 500, 518 }, 40, 0 } }, { { 20, 0, 1110, 172 } }, 188 },
        { "a side component wraps one pixel earlier", 1150, 0, 0, { { false, { 500, 519 }, 40, 0 } },
          { { 20, 0, 1110, 252 } }, 268 },
        { "a side component needs 120 px even without items", 1150, 0, 0, { { false, {}, 40, 0 } },
          { { 20, 0, 1110, 172 } }, 188 },
        { "no items, no side: the header alone", 1150, 0, 0, { { true, {}, 0, 0 } }, { { 20, 0, 1110, 90 } }, 106 },
        { "a full-width part adds its height and 8 px", 1150, 0, 0, { { false, { 84 }, 0, 50 } },
          { { 20, 0, 1110, 210 } }, 226 },
        { "a narrow column keeps a 100 px row limit", 300, 0, 2, { { false, { 90, 90 }, 0, 0 } },
          { { 20, 0, 122, 252 } }, 268 },
        { "each next section goes to the column that ends highest", 1320, 20, 0,
          { { false, { 600, 600, 600 }, 0, 0 }, { false, { 84 }, 0, 0 }, { false, { 84 }, 0, 0 }, { false, { 84 }, 0, 0 } },
          { { 20, 20, 632, 352 }, { 668, 20, 632, 152 }, { 668, 188, 632, 152 }, { 668, 356, 632, 152 } }, 524 },
        { "a given column count wins over the width", 1320, 20, 1, { { false, { 84 }, 0, 0 }, { false, { 84 }, 0, 0 } },
          { { 20, 20, 1280, 152 }, { 20, 188, 1280, 152 } }, 356 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Built anew for each case, so no bounds are left over from the one before.
        Built built (c.sections);
        EXPECT_EQ (layoutSectionColumns (built.pointers(), c.width, c.startY, c.columns), c.result);
        // Stops the test on a mismatch, because the loop below indexes the sections by the number
        // of expected bounds.
        ASSERT_EQ (built.sections.size(), c.bounds.size());
        for (size_t i = 0; i < c.bounds.size(); ++i)
            EXPECT_EQ (built.sections[i]->getBounds(), c.bounds[i]) << "section " << i;
    }
}

} // namespace vlp::ui

#pragma once

#include "ui/widgets/Section.h"

#include <vector>

namespace vlp::ui
{

/**
    Places page sections in columns of equal width, each section into the column that is shortest so far (the
    leftmost of equal ones), 16 px apart, starting at x 20 and the given y. A column count above 0 is taken as it is;
    otherwise two columns when the content is wider than 1150 px, else one. Each section gets the height its header,
    full-width component and item rows need at the column width. Returns the lowest next y of all columns, that is
    the content height the sections need including the 16 px gap below the last one. Message thread only.
*/
int layoutSectionColumns (const std::vector<Section*>& sections, int contentWidth, int startY, int columns);

} // namespace vlp::ui

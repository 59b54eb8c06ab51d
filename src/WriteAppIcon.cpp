// Build tool: writes the application icon, drawn from the light palette, for the desktop: PNG files at the sizes
// desktops look for (one folder per size, as the icon theme's folders are laid out) and a scalable SVG file.

#include "ui/MainComponent.h"
#include "ui/Theme.h"

#include <cstdio>

namespace
{
    constexpr int kSizesPx[] = { 16, 22, 24, 32, 48, 64, 128, 256 };

    // Leaving the alpha out gives the six digits an SVG colour takes; a translucent palette colour
    // would come out opaque.
    juce::String svgColour (juce::Colour c) { return "#" + c.toDisplayString (false).toLowerCase(); }

    /** The same drawing as makeAppIcon, in its 64-unit coordinates. */
    juce::String makeSvg()
    {
        using vlp::ui::Theme;
        juce::String svg;
        svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
            << "  <defs><linearGradient id=\"frame\" x1=\"0\" y1=\"0\" x2=\"64\" y2=\"64\" gradientUnits=\"userSpaceOnUse\">"
            << "<stop offset=\"0\" stop-color=\"" << svgColour (Theme::accent) << "\"/>"
            << "<stop offset=\"1\" stop-color=\"" << svgColour (Theme::accentSecondary) << "\"/>"
            << "</linearGradient></defs>\n"
            << "  <rect x=\"2.56\" y=\"2.56\" width=\"58.88\" height=\"58.88\" rx=\"14.08\" fill=\"url(#frame)\"/>\n"
            << "  <rect x=\"7.04\" y=\"7.04\" width=\"49.92\" height=\"49.92\" rx=\"10.88\" fill=\""
            << svgColour (Theme::background) << "\"/>\n";

        // Shares of the full bar height, mirrored around the fifth bar. At 0.92 that bar is 2 *
        // 17.28 * 0.92 = 31.795 units high and starts at y = 32 - 15.898 = 16.102, so it stays
        // centred on the middle line.
        constexpr float kBarHeights[] = { 0.18f, 0.32f, 0.52f, 0.74f, 0.92f, 0.74f, 0.52f, 0.32f, 0.18f };
        constexpr float kHalfHeight = 17.28f;
        for (int i = 0; i < 9; ++i)
        {
            const float height = 2.0f * kHalfHeight * kBarHeights[i];
            // The step of 0.125 leads from accent at i = 0 to exactly accentSecondary at i = 8;
            // another number of bars needs another step.
            const auto colour = Theme::accent.interpolatedWith (Theme::accentSecondary, (float) i * 0.125f);
            // The last bar starts at 11.04 + 4.864 * 8 = 49.952 and ends at 52.96, which leaves
            // the same 11.04 units free on the right as on the left.
            svg << "  <rect x=\"" << juce::String (11.04f + 4.864f * (float) i, 3) << "\" y=\""
                << juce::String (32.0f - height * 0.5f, 3) << "\" width=\"3.008\" height=\"" << juce::String (height, 3)
                << "\" rx=\"1.504\" fill=\"" << svgColour (colour) << "\"/>\n";
        }
        svg << "</svg>\n";
        return svg;
    }
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fputs ("usage: vlp_write_icon FOLDER\n  writes FOLDER/<n>x<n>/vellora-pro.png and FOLDER/scalable/vellora-pro.svg\n",
                    stderr);
        return 2;
    }

    vlp::ui::initTheme();
    const juce::File folder { juce::String (juce::CharPointer_UTF8 (argv[1])) };

    for (const int size : kSizesPx)
    {
        const auto file = folder.getChildFile (juce::String (size) + "x" + juce::String (size)).getChildFile ("vellora-pro.png");
        // A folder that cannot be created shows up below as a stream that did not open, so the
        // result is not checked here.
        file.getParentDirectory().createDirectory();
        // A FileOutputStream on an existing file writes at its end: without the deletion a second
        // run would append the new picture to the old one.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (vlp::ui::makeAppIcon (size), stream))
        {
            std::fputs ("vlp_write_icon: an icon could not be written\n", stderr);
            return 1;
        }
    }

    const auto svg = folder.getChildFile ("scalable").getChildFile ("vellora-pro.svg");
    svg.getParentDirectory().createDirectory();
    if (! svg.replaceWithText (makeSvg()))
    {
        std::fputs ("vlp_write_icon: the scalable icon could not be written\n", stderr);
        return 1;
    }
    return 0;
}

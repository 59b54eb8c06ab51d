// Build tool: writes the application icon, drawn from the light palette, as a PNG file for the desktop.

#include "ui/MainComponent.h"
#include "ui/Theme.h"

#include <cstdio>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fputs ("usage: vlp_write_icon FILE.png\n", stderr);
        return 2;
    }

    vlp::ui::initTheme();
    const auto image = vlp::ui::makeAppIcon();

    const juce::File file { juce::String (juce::CharPointer_UTF8 (argv[1])) };
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
    {
        std::fputs ("vlp_write_icon: the icon could not be written\n", stderr);
        return 1;
    }
    return 0;
}

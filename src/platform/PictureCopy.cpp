#include "PictureCopy.h"

#include <cstring>

namespace vlp
{
namespace
{
    using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
    using RectangleListClip = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;

    /** The software renderer keeps its state (target image, clip, transform) in a member its subclasses may reach. */
    struct SoftwareRendererState final : juce::LowLevelGraphicsSoftwareRenderer
    {
        static SavedState& of (juce::LowLevelGraphicsSoftwareRenderer& renderer)
        {
            return *(renderer.*(&SoftwareRendererState::stack));
        }
    };

    /** Copies the rows of one rectangle (target pixels) from the picture placed at the offset. */
    void copyRows (const juce::Image::BitmapData& from, juce::Image::BitmapData& to, juce::Rectangle<int> r,
                   juce::Point<int> offset)
    {
        for (int y = r.getY(); y < r.getBottom(); ++y)
        {
            const auto* source = from.getPixelPointer (r.getX() - offset.x, y - offset.y);
            auto* target = to.getPixelPointer (r.getX(), y);
            if (from.pixelFormat == to.pixelFormat && from.pixelStride == to.pixelStride)
            {
                std::memcpy (target, source, (size_t) (r.getWidth() * to.pixelStride));
            }
            else if (from.pixelFormat == juce::Image::ARGB) // into RGB
            {
                for (int x = 0; x < r.getWidth(); ++x, source += from.pixelStride, target += to.pixelStride)
                    reinterpret_cast<juce::PixelRGB*> (target)->set (*reinterpret_cast<const juce::PixelARGB*> (source));
            }
            else // RGB into RGB of another pixel size (a window's picture keeps 4 bytes a pixel)
            {
                for (int x = 0; x < r.getWidth(); ++x, source += from.pixelStride, target += to.pixelStride)
                    reinterpret_cast<juce::PixelRGB*> (target)->set (*reinterpret_cast<const juce::PixelRGB*> (source));
            }
        }
    }
} // namespace

bool copyOpaquePicture (juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    if (renderer == nullptr || ! picture.isValid())
        return false;

    auto& state = SoftwareRendererState::of (*renderer);
    if (state.clip == nullptr)
        return true; // nothing left to draw into
    const auto* clip = dynamic_cast<const RectangleListClip*> (state.clip.get());
    if (clip == nullptr || ! state.transform.isOnlyTranslated || state.fillType.getOpacity() < 1.0f)
        return false;

    // Same formats are copied as they are; an ARGB picture into an RGB target loses its (opaque) alpha.
    const auto from = picture.getFormat(), to = state.image.getFormat();
    if (! (from == to && (to == juce::Image::ARGB || to == juce::Image::RGB))
        && ! (from == juce::Image::ARGB && to == juce::Image::RGB))
        return false;

    const auto offset = state.transform.offset; // target pixels of the context's origin
    const auto target = (area.getIntersection (picture.getBounds()) + offset).getIntersection (state.image.getBounds());
    if (target.isEmpty() || ! clip->clip.intersects (target))
        return true;

    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData destination (state.image, target.getX(), target.getY(), target.getWidth(), target.getHeight(),
                                         juce::Image::BitmapData::readWrite);
    // The destination's pixel pointers count from the target's corner.
    const auto corner = target.getPosition();
    for (const auto& r : clip->clip)
    {
        const auto part = r.getIntersection (target);
        if (! part.isEmpty())
            copyRows (source, destination, part - corner, offset - corner);
    }
    return true;
}

} // namespace vlp

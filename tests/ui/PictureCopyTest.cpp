#include "platform/PictureCopy.h"

#include <gtest/gtest.h>

#include <functional>

namespace vlp
{
namespace
{
    /** Seeded noise in every pixel, opaque unless told. */
    juce::Image noise (juce::Image::PixelFormat format, int width, int height, int seed, bool opaque = true)
    {
        juce::Image image (format, width, height, false, juce::SoftwareImageType());
        juce::Random random (seed);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt()).withAlpha (opaque ? (juce::uint8) 255
                                                                                                          : (juce::uint8) 100));
        return image;
    }

    /** Pixels that differ between two images of one size. */
    int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    }

    /** The same target twice, one for the copy and one for the framework's drawImage, prepared alike. */
    struct Targets
    {
        Targets (juce::Image::PixelFormat format)
            : copied (noise (format, 260, 180, 7)), drawn (copied.createCopy())
        {
        }
        juce::Image copied, drawn;
    };

    const juce::Rectangle<int> kArea { 20, 10, 150, 110 }; // of the picture, in the context's coordinates
} // namespace

TEST (PictureCopyTest, AnOpaquePictureCopiedShowsWhatTheFrameworkDrawsInEveryTargetAndClip)
{
    // The picture drawn at the context's origin within the area, clipped as the context is: copied row by row, the
    // target shows what drawImage gives, pixel for pixel, and nothing outside the area and the clip changes.
    const struct
    {
        const char* what;
        std::function<void (juce::Graphics&)> prepare;
        juce::Rectangle<int> area;
    } cases[] = {
        { "plain", [] (juce::Graphics&) {}, kArea },
        { "clipped to several rectangles",
          [] (juce::Graphics& g)
          {
              juce::RectangleList<int> clip;
              clip.add ({ 0, 0, 60, 40 });
              clip.add ({ 70, 30, 50, 90 });
              clip.add ({ 130, 100, 100, 20 });
              g.reduceClipRegion (clip);
              g.excludeClipRegion ({ 80, 50, 10, 10 });
          },
          kArea },
        { "moved by whole pixels and clipped",
          [] (juce::Graphics& g)
          {
              g.setOrigin ({ 17, 9 });
              g.reduceClipRegion (10, 5, 120, 70);
          },
          kArea },
        { "an area beyond the picture and the target", [] (juce::Graphics& g) { g.setOrigin ({ 150, 100 }); },
          { -30, -20, 400, 300 } },
    };
    for (const auto& [pictureFormat, targetFormat] : { std::pair { juce::Image::ARGB, juce::Image::ARGB },
                                                       std::pair { juce::Image::ARGB, juce::Image::RGB },
                                                       std::pair { juce::Image::RGB, juce::Image::RGB } })
    {
        const auto picture = noise (pictureFormat, 180, 130, 3);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            SCOPED_TRACE ((int) targetFormat);
            Targets targets (targetFormat);
            const auto untouched = targets.copied.createCopy();
            {
                juce::Graphics g (targets.copied);
                c.prepare (g);
                EXPECT_TRUE (copyOpaquePicture (g, picture, c.area));
            }
            {
                juce::Graphics g (targets.drawn);
                c.prepare (g);
                g.reduceClipRegion (c.area);
                g.drawImageAt (picture, 0, 0);
            }
            EXPECT_EQ (differingPixels (targets.copied, targets.drawn), 0);
            EXPECT_GT (differingPixels (targets.copied, untouched), 0);
        }
    }
}

TEST (PictureCopyTest, WhereItCannotCopyRowsItCopiesNothingAndLeavesTheDrawingToTheCaller)
{
    // Scaled or turned, a clip along a path, drawn half transparent, a picture of one channel: nothing is copied.
    const auto opaque = noise (juce::Image::ARGB, 180, 130, 3);
    const struct
    {
        const char* what;
        std::function<void (juce::Graphics&)> prepare;
        juce::Image picture;
    } cases[] = {
        { "a scaled display", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (2.0f)); }, opaque },
        { "turned", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::rotation (0.3f)); }, opaque },
        { "a clip along a path",
          [] (juce::Graphics& g)
          {
              juce::Path ellipse;
              ellipse.addEllipse (10.0f, 10.0f, 150.0f, 100.0f);
              g.reduceClipRegion (ellipse);
          },
          opaque },
        { "half transparent", [] (juce::Graphics& g) { g.setOpacity (0.5f); }, opaque },
        { "one channel", [] (juce::Graphics&) {}, juce::Image (juce::Image::SingleChannel, 180, 130, true) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Targets targets (juce::Image::ARGB);
        juce::Graphics g (targets.copied);
        c.prepare (g);
        EXPECT_FALSE (copyOpaquePicture (g, c.picture, kArea));
        EXPECT_EQ (differingPixels (targets.copied, targets.drawn), 0);
    }
}

} // namespace vlp

#include "X11SystemTray.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vlp
{

namespace
{
    SystemTray* installedTray = nullptr;  // a test's
    SystemTray* registeredTray = nullptr; // the running tray icon's

    /** The tray of a program without a tray icon: never available. Holds nothing, so it has nothing to close. */
    class NoSystemTray final : public SystemTray
    {
    public:
        bool isAvailable() override { return false; }
    };

    constexpr long kRequestDock = 0;          // SYSTEM_TRAY_REQUEST_DOCK
    constexpr unsigned long kXEmbedMapped = 1; // XEMBED_MAPPED: the tray shows the window
    constexpr int kStartSizePx = 24;           // until the tray gives its own size
    constexpr juce::uint32 kDoubleClickMs = 400;
    constexpr int kTooltipDelayMs = 600; // the pointer rests this long on the icon before its tooltip shows

    /** The icon's tooltip: a small window of the program's own over the desktop, drawn by the look-and-feel as the
        framework's tooltips are. It takes no clicks and no focus. */
    class HoverTip final : public juce::Component
    {
    public:
        HoverTip()
        {
            setAlwaysOnTop (true);
            setInterceptsMouseClicks (false, false);
        }

        void paint (juce::Graphics& g) override { getLookAndFeel().drawTooltip (g, getName(), getWidth(), getHeight()); }
    };

    /** Collects the X errors of the requests made while it lives instead of letting the process-wide handler
        decide (Xlib's default one ends the process): a tray may vanish between two requests. */
    class ErrorTrap
    {
    public:
        explicit ErrorTrap (Display* d) : display (d)
        {
            XSync (display, False);
            failed = false;
            previous = XSetErrorHandler (&ErrorTrap::record);
        }

        ~ErrorTrap() { XSetErrorHandler (previous); }

        /** True when a request since the trap was set failed. */
        bool anyFailed()
        {
            XSync (display, False);
            return failed;
        }

    private:
        static int record (Display*, XErrorEvent*)
        {
            failed = true;
            return 0;
        }

        Display* display;
        XErrorHandler previous = nullptr;
        static inline bool failed = false;
    };
} // namespace

//==============================================================================
struct X11SystemTray::Impl
{
    explicit Impl (X11SystemTray& o) : owner (o)
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;

        // A broken connection (the X server ended) must not end the process from inside Xlib: the program ends
        // through its own way out, and this connection is simply no longer used.
        XSetIOErrorExitHandler (display, &Impl::connectionLost, this);

        screen = DefaultScreen (display);
        root = RootWindow (display, screen);
        const auto selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string (screen);
        selection = XInternAtom (display, selectionName.c_str(), False);
        managerAtom = XInternAtom (display, "MANAGER", False);
        opcodeAtom = XInternAtom (display, "_NET_SYSTEM_TRAY_OPCODE", False);
        visualAtom = XInternAtom (display, "_NET_SYSTEM_TRAY_VISUAL", False);
        xembedInfoAtom = XInternAtom (display, "_XEMBED_INFO", False);
        netWmNameAtom = XInternAtom (display, "_NET_WM_NAME", False);
        utf8Atom = XInternAtom (display, "UTF8_STRING", False);

        // A tray that starts later announces itself with a MANAGER message to the root window.
        XSelectInput (display, root, StructureNotifyMask);
        XFlush (display);

        fd = ConnectionNumber (display);
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { processEvents(); });
    }

    ~Impl()
    {
        if (fd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (fd);

        if (display == nullptr)
            return;

        tip.reset();
        if (! lost)
            destroyIconWindow();
        freePicture();

        // Also after the connection broke: Xlib then only frees its own memory and sends nothing.
        XCloseDisplay (display);
    }

    static void connectionLost (Display*, void* user)
    {
        auto* self = static_cast<Impl*> (user);
        self->lost = true;
        self->icon = 0;
        self->embedded = false;
    }

    bool usable() const { return display != nullptr && ! lost; }

    //==============================================================================
    void setIcon (const juce::Image& newImage, const juce::String& newTooltip)
    {
        image = newImage;
        tooltip = newTooltip;
        if (! usable())
            return;

        if (icon == 0)
            dock();
        else
        {
            setNames();
            rebuildPicture();
            paint();
        }

        if (tip != nullptr)
            showTooltip(); // the text shown follows
    }

    //==============================================================================
    // The tooltip: a tray that hosts the icon by XEmbed shows only the window's name, if anything, so the icon
    // shows its tooltip itself when the pointer rests on it, as the framework's tray icon does on other systems.

    void pointerEntered (juce::Point<int> physicalPosition)
    {
        hovered = true;
        hoverPosition = physicalPosition;
        const auto serial = ++hoverSerial;
        juce::Timer::callAfterDelay (kTooltipDelayMs, [alive = aliveFlag, serial]
                                     {
                                         if (auto* self = alive->load(); self != nullptr && self->hoverSerial == serial)
                                             self->showTooltip();
                                     });
    }

    void pointerLeft()
    {
        hovered = false;
        ++hoverSerial;
        tip.reset();
    }

    void showTooltip()
    {
        if (! hovered || icon == 0 || tooltip.isEmpty())
        {
            tip.reset();
            return;
        }

        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto where = displays.physicalToLogical (hoverPosition);
        const auto* display = displays.getDisplayForPoint (where);
        const auto area = display != nullptr ? display->userArea : displays.getTotalBounds (true);

        if (tip == nullptr)
            tip = std::make_unique<HoverTip>();
        tip->setName (tooltip);
        tip->setBounds (tip->getLookAndFeel().getTooltipBounds (tooltip, where, area));
        if (! tip->isOnDesktop())
            tip->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses
                               | juce::ComponentPeer::windowIgnoresMouseClicks);
        tip->setVisible (true);
        tip->repaint();
    }

    /** Makes a fresh icon window for the tray that owns the selection now and asks that tray to take it. */
    void dock()
    {
        destroyIconWindow();
        if (! usable() || ! image.isValid())
            return;

        ErrorTrap trap (display);
        manager = XGetSelectionOwner (display, selection);
        if (manager == None)
            return;

        // The tray's DestroyNotify tells when it goes.
        XSelectInput (display, manager, StructureNotifyMask);

        chooseVisual();

        XSetWindowAttributes attributes {};
        unsigned long mask = CWEventMask | CWBorderPixel | CWColormap;
        attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask
                                | EnterWindowMask | LeaveWindowMask;
        attributes.border_pixel = 0;
        attributes.colormap = colormap;
        if (depth == DefaultDepth (display, screen))
        {
            attributes.background_pixmap = ParentRelative; // the tray's own background shows around the picture
            mask |= CWBackPixmap;
        }
        else
        {
            attributes.background_pixel = 0; // fully transparent with an alpha visual
            mask |= CWBackPixel;
        }

        icon = XCreateWindow (display, root, 0, 0, kStartSizePx, kStartSizePx, 0, depth, InputOutput, visual, mask,
                              &attributes);
        size = { kStartSizePx, kStartSizePx };
        parent = root;
        mapped = false;

        if (auto* hints = XAllocSizeHints())
        {
            hints->flags = PMinSize | PBaseSize;
            hints->min_width = hints->min_height = kStartSizePx - 2; // trays that go by the hints give 22 x 22
            hints->base_width = hints->base_height = kStartSizePx;
            XSetWMNormalHints (display, icon, hints);
            XFree (hints);
        }

        XClassHint classHint { const_cast<char*> ("vellora-pro"), const_cast<char*> ("Vellora Pro") };
        XSetClassHint (display, icon, &classHint);
        setNames();

        const unsigned long info[2] = { 0, kXEmbedMapped };
        XChangeProperty (display, icon, xembedInfoAtom, xembedInfoAtom, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (info), 2);

        rebuildPicture();

        XEvent request {};
        request.xclient.type = ClientMessage;
        request.xclient.window = manager;
        request.xclient.message_type = opcodeAtom;
        request.xclient.format = 32;
        request.xclient.data.l[0] = CurrentTime;
        request.xclient.data.l[1] = kRequestDock;
        request.xclient.data.l[2] = (long) icon;
        XSendEvent (display, manager, False, NoEventMask, &request);

        if (trap.anyFailed())
        {
            // The tray went while it was asked: the next one to announce itself gets the icon.
            destroyIconWindow();
            manager = None;
        }
        deliverQueuedLater();
    }

    /** The visual the tray asks for (24-bit on most trays, 32-bit with an alpha channel on composited ones); the
        screen's default visual when it asks for none or for one this code cannot paint. */
    void chooseVisual()
    {
        visual = DefaultVisual (display, screen);
        depth = DefaultDepth (display, screen);
        if (colormap != 0)
            XFreeColormap (display, colormap);
        colormap = 0;

        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (display, manager, visualAtom, 0, 1, False, XA_VISUALID, &type, &format, &count,
                                &remaining, &data) == Success && data != nullptr)
        {
            if (type == XA_VISUALID && format == 32 && count == 1)
            {
                XVisualInfo wanted {};
                wanted.visualid = (VisualID) *reinterpret_cast<unsigned long*> (data);
                wanted.screen = screen;
                int found = 0;
                if (auto* infos = XGetVisualInfo (display, VisualIDMask | VisualScreenMask, &wanted, &found))
                {
                    if (found > 0 && paintable (infos[0]))
                    {
                        visual = infos[0].visual;
                        depth = infos[0].depth;
                    }
                    XFree (infos);
                }
            }
            XFree (data);
        }

        colormap = XCreateColormap (display, root, visual, AllocNone);
    }

    static bool paintable (const XVisualInfo& info)
    {
        return info.c_class == TrueColor && (info.depth == 24 || info.depth == 32) && info.red_mask == 0xff0000
               && info.green_mask == 0xff00 && info.blue_mask == 0xff;
    }

    void setNames()
    {
        if (icon == 0)
            return;

        const auto utf8 = tooltip.toStdString();
        XChangeProperty (display, icon, netWmNameAtom, utf8Atom, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (utf8.data()), (int) utf8.size());
        XStoreName (display, icon, "Vellora Pro");
    }

    void destroyIconWindow()
    {
        pointerLeft();
        freePicture();
        if (icon != 0 && usable())
        {
            ErrorTrap trap (display);
            XDestroyWindow (display, icon);
            trap.anyFailed();
        }
        icon = 0;
        parent = 0;
        mapped = false;
        setEmbedded (false);
    }

    //==============================================================================
    // The picture at the icon's size: the image scaled into the square in its middle. On a visual without alpha
    // the parts that are mostly transparent are left out (a clip mask), so the tray's background shows there.

    void rebuildPicture()
    {
        freePicture();
        if (icon == 0 || size.isEmpty())
            return;

        const int w = size.getWidth(), h = size.getHeight();
        juce::Image scaled (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (scaled);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            const int side = juce::jmin (w, h);
            g.drawImage (image, juce::Rectangle<int> ((w - side) / 2, (h - side) / 2, side, side).toFloat());
        }

        const bool alphaVisual = depth == 32;
        auto* pixels = static_cast<juce::uint32*> (std::malloc ((size_t) w * (size_t) h * 4));
        std::vector<unsigned char> maskBits ((size_t) ((w + 7) / 8) * (size_t) h, 0);
        const juce::Image::BitmapData data (scaled, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto c = data.getPixelColour (x, y); // un-premultiplied
                const auto a = c.getAlpha();
                juce::uint32 pixel;
                if (alphaVisual)
                {
                    const auto pm = c.getPixelARGB(); // premultiplied, as a compositor expects
                    pixel = ((juce::uint32) pm.getAlpha() << 24) | ((juce::uint32) pm.getRed() << 16)
                            | ((juce::uint32) pm.getGreen() << 8) | pm.getBlue();
                }
                else
                {
                    pixel = ((juce::uint32) c.getRed() << 16) | ((juce::uint32) c.getGreen() << 8) | c.getBlue();
                    if (a >= 128)
                        maskBits[(size_t) y * (size_t) ((w + 7) / 8) + (size_t) (x / 8)] |= (unsigned char) (1u << (x % 8));
                }
                pixels[y * w + x] = pixel;
            }
        }

        picture = XCreateImage (display, visual, (unsigned) depth, ZPixmap, 0, reinterpret_cast<char*> (pixels),
                                (unsigned) w, (unsigned) h, 32, 0);
        if (picture == nullptr)
        {
            std::free (pixels);
            return;
        }

        gc = XCreateGC (display, icon, 0, nullptr);
        if (! alphaVisual)
        {
            clipMask = XCreateBitmapFromData (display, icon, reinterpret_cast<const char*> (maskBits.data()),
                                              (unsigned) w, (unsigned) h);
            XSetClipMask (display, gc, clipMask);
        }
    }

    void freePicture()
    {
        if (picture != nullptr)
            XDestroyImage (picture); // frees the pixels too
        picture = nullptr;

        // On a broken connection these only free Xlib's own memory.
        if (clipMask != 0)
            XFreePixmap (display, clipMask);
        if (gc != nullptr)
            XFreeGC (display, gc);
        clipMask = 0;
        gc = nullptr;
    }

    void paint()
    {
        if (icon == 0 || picture == nullptr || ! mapped)
            return;

        XClearWindow (display, icon);
        XPutImage (display, icon, gc, picture, 0, 0, 0, 0, (unsigned) size.getWidth(), (unsigned) size.getHeight());
        XFlush (display);
    }

    //==============================================================================
    void processEvents()
    {
        if (! usable())
        {
            if (fd >= 0)
            {
                // The connection broke: stop watching it (later, not from inside the event loop's own walk).
                const int dead = std::exchange (fd, -1);
                juce::MessageManager::callAsync ([dead] { juce::LinuxEventLoop::unregisterFdCallback (dead); });
            }
            return;
        }

        while (usable() && XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            handle (event);
        }
    }

    void handle (XEvent& event)
    {
        switch (event.type)
        {
            case ClientMessage:
                if (event.xclient.window == root && event.xclient.message_type == managerAtom
                    && (Atom) event.xclient.data.l[1] == selection)
                    dock(); // a tray (re)started
                break;

            case DestroyNotify:
                if (event.xdestroywindow.window == manager && manager != None)
                {
                    // The tray went. The server hands our window back to the root window and maps it there:
                    // take it away before it shows as a stray window.
                    manager = None;
                    destroyIconWindow();
                }
                else if (event.xdestroywindow.window == icon)
                {
                    icon = 0;
                    freePicture();
                    setEmbedded (false);
                }
                break;

            case ReparentNotify:
                if (event.xreparent.window == icon)
                {
                    parent = event.xreparent.parent;
                    if (parent == root && manager == None)
                        destroyIconWindow();
                    updateEmbedded();
                }
                break;

            case ConfigureNotify:
                if (event.xconfigure.window == icon)
                {
                    const juce::Rectangle<int> given (0, 0, event.xconfigure.width, event.xconfigure.height);
                    if (given.getWidth() != size.getWidth() || given.getHeight() != size.getHeight())
                    {
                        size = given;
                        rebuildPicture();
                        paint();
                    }
                    updateEmbedded();
                }
                break;

            case MapNotify:
                if (event.xmap.window == icon)
                {
                    mapped = true;
                    updateEmbedded();
                    paint();
                }
                break;

            case UnmapNotify:
                if (event.xunmap.window == icon)
                {
                    mapped = false;
                    updateEmbedded();
                }
                break;

            case Expose:
                if (event.xexpose.window == icon && event.xexpose.count == 0)
                    paint();
                break;

            case ButtonPress:
                if (event.xbutton.window == icon)
                {
                    pointerLeft(); // a click answers with the window or a menu: no tooltip over it
                    click (event.xbutton);
                }
                break;

            case EnterNotify:
                if (event.xcrossing.window == icon && event.xcrossing.mode == NotifyNormal)
                    pointerEntered ({ event.xcrossing.x_root, event.xcrossing.y_root });
                break;

            case LeaveNotify:
                if (event.xcrossing.window == icon)
                    pointerLeft();
                break;

            default:
                break;
        }
    }

    void click (const XButtonEvent& press)
    {
        if (press.button == Button4 || press.button == Button5)
            return; // the wheel

        // The menu that may open now needs the pointer: give up the grab the press started.
        XUngrabPointer (display, press.time);
        XFlush (display);

        const auto physical = juce::Point<int> (press.x_root, press.y_root);
        const auto where = juce::Desktop::getInstance().getDisplays().physicalToLogical (physical);

        auto kind = SystemTray::Click::other;
        if (press.button == Button1)
        {
            const bool twice = lastLeftPress != 0 && press.time - lastLeftPress < kDoubleClickMs;
            kind = twice ? SystemTray::Click::double_ : SystemTray::Click::left;
            lastLeftPress = twice ? 0 : press.time;
        }

        if (owner.onClick)
            owner.onClick (kind, where);
    }

    /** What the events said: in a window other than the root, shown, with a size. */
    void updateEmbedded()
    {
        setEmbedded (icon != 0 && parent != 0 && parent != root && mapped && size.getWidth() >= 2
                     && size.getHeight() >= 2);
    }

    void setEmbedded (bool now)
    {
        if (now == embedded)
            return;
        embedded = now;
        if (owner.onPlacementChanged)
            juce::MessageManager::callAsync ([alive = aliveFlag]
                                             {
                                                 if (auto* self = alive->load())
                                                     if (self->owner.onPlacementChanged)
                                                         self->owner.onPlacementChanged();
                                             });
    }

    /** Asks the X server now: the icon window exists, has a parent other than the root window, is viewable and
        has a size. */
    bool checkEmbedded()
    {
        if (! usable() || icon == 0)
            return false;

        ErrorTrap trap (display);
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, icon, &attributes) == 0)
            return false;

        Window rootReturn = 0, parentReturn = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, icon, &rootReturn, &parentReturn, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree (children);

        if (trap.anyFailed())
            return false;

        deliverQueuedLater();
        return parentReturn != root && attributes.map_state == IsViewable && attributes.width >= 2
               && attributes.height >= 2;
    }

    /** Events that arrived with the answers to the requests above wait in Xlib's queue, and the loop only looks
        when the connection becomes readable: they are handled on the next pass of the loop. */
    void deliverQueuedLater()
    {
        if (usable() && XQLength (display) > 0)
            juce::MessageManager::callAsync ([alive = aliveFlag]
                                             {
                                                 if (auto* self = alive->load())
                                                     self->processEvents();
                                             });
    }

    X11SystemTray& owner;
    std::shared_ptr<std::atomic<Impl*>> aliveFlag = std::make_shared<std::atomic<Impl*>> (this);

    Display* display = nullptr;
    int screen = 0, fd = -1;
    Window root = 0, manager = None, icon = 0, parent = 0;
    Atom selection = None, managerAtom = None, opcodeAtom = None, visualAtom = None, xembedInfoAtom = None,
         netWmNameAtom = None, utf8Atom = None;
    Visual* visual = nullptr;
    int depth = 0;
    Colormap colormap = 0;
    juce::Rectangle<int> size;
    bool mapped = false, embedded = false, lost = false;
    Time lastLeftPress = 0;

    juce::Image image;
    juce::String tooltip;
    std::unique_ptr<HoverTip> tip;  // shown while the pointer rests on the icon
    bool hovered = false;
    juce::Point<int> hoverPosition; // where the pointer entered, physical pixels on the screen
    int hoverSerial = 0;            // counts entries and exits: a delayed show of an earlier rest does nothing
    XImage* picture = nullptr;
    Pixmap clipMask = 0;
    GC gc = nullptr;
};

//==============================================================================
X11SystemTray::X11SystemTray() : impl (std::make_unique<Impl> (*this)) {}

X11SystemTray::~X11SystemTray()
{
    impl->aliveFlag->store (nullptr);
    impl.reset();
}

bool X11SystemTray::isAvailable() { return impl->checkEmbedded(); }

void X11SystemTray::setIcon (const juce::Image& image, const juce::String& tooltip) { impl->setIcon (image, tooltip); }

unsigned long X11SystemTray::getIconWindow() const noexcept { return impl->icon; }

juce::Rectangle<int> X11SystemTray::getIconBounds() const noexcept { return impl->icon != 0 ? impl->size : juce::Rectangle<int>(); }

int X11SystemTray::getIconDepth() const noexcept { return impl->icon != 0 ? impl->depth : 0; }

//==============================================================================
SystemTray& SystemTray::getCurrent()
{
    static NoSystemTray none; // holds nothing: safe at process exit
    if (installedTray != nullptr)
        return *installedTray;
    return registeredTray != nullptr ? *registeredTray : none;
}

bool SystemTray::hasInstalled() { return installedTray != nullptr; }

void SystemTray::setCurrent (SystemTray* tray) { installedTray = tray; }

void SystemTray::setRegistered (SystemTray* tray) { registeredTray = tray; }

} // namespace vlp

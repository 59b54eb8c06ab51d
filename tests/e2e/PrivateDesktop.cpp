/*
 * Runs a separate X desktop as child processes and answers questions about it over short-lived
 * Xlib connections. The constructor starts the X server first, learns its display number through a
 * pipe, and only then starts clients, which find the server through DISPLAY. Queries and synthetic
 * events each open their own Connection, so a server that has gone gives an empty, zero or false
 * answer instead of ending the test process. Waiting is done by polling with a time limit, and
 * teardown ends the clients before the server they depend on.
 */
#include "PrivateDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vlp::test
{

// Builds the child's environment and argument list, then spawns it with stdout and stderr appended
// to the output file. A failed spawn leaves pid at -1, which the other methods treat as nothing to
// signal or wait for.
SpawnedProcess::SpawnedProcess (const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& overrides, const juce::File& output,
                                int passedFd)
{
    // Keyed by name, so an override replaces the inherited value instead of adding a second entry
    // of that name.
    std::map<std::string, std::string> variables;
    for (char** v = environ; *v != nullptr; ++v)
    {
        const std::string entry (*v);
        const auto equals = entry.find ('=');
        if (equals != std::string::npos)
            variables[entry.substr (0, equals)] = entry.substr (equals + 1);
    }
    for (const auto& [name, value] : overrides)
    {
        // An empty override removes the variable altogether; a child cannot be given a variable
        // that is set but empty this way.
        if (value.empty())
            variables.erase (name);
        else
            variables[name] = value;
    }

    std::vector<std::string> environment;
    for (const auto& [name, value] : variables)
        environment.push_back (name + "=" + value);
    auto argv = arguments;

    // These vectors only hold pointers into the strings of environment and argv. Both must be
    // complete before the pointers are taken and must outlive the spawn call, since a growing
    // vector would move its strings.
    std::vector<char*> envp, argp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    for (auto& a : argv)
        argp.push_back (a.data());
    argp.push_back (nullptr);

    // The child performs these actions in the order they are added: stdout is opened first, then
    // stderr is made a copy of it, so both share one file position. O_APPEND keeps the output of
    // earlier runs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto outputPath = output.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen (&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    // The passed descriptor always becomes number 3 in the child, whatever its number is here; the
    // "-displayfd 3" argument of Xvfb relies on that.
    if (passedFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, passedFd, 3);

    if (::posix_spawnp (&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
}

// SIGKILL cannot be caught or ignored, so the wait after it needs no time limit; it also reaps the
// child, which would otherwise stay as a zombie.
SpawnedProcess::~SpawnedProcess()
{
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
}

void SpawnedProcess::signal (int number) const
{
    // The guard matters: kill with a pid of -1 would signal every process this user may signal.
    if (pid > 0)
        ::kill (pid, number);
}

// Polls every 20 ms without blocking. An exit with code 3 gives 3, an end by SIGTERM (15) gives
// -17, and a timeout gives -1. The result can be fetched once: after that pid is cleared and
// further calls return -1.
int SpawnedProcess::waitForExit (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (pid > 0)
    {
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            // The child is reaped now and its pid may be reused, so it is forgotten before the
            // destructor or signal() could hit a stranger.
            pid = -1;
            if (WIFEXITED (status))
                return WEXITSTATUS (status);
            return WIFSIGNALED (status) ? -2 - WTERMSIG (status) : -1;
        }
        if (juce::Time::getMillisecondCounter() > end)
            return -1;
        juce::Thread::sleep (20);
    }
    return -1;
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // The limit is checked only after the condition has failed, so even a timeout of 0 tests it
    // once. Time spent inside the condition is not cut short.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (50);
    }
    return true;
}

//==============================================================================
namespace
{
    /** A short connection to the desktop's X server; a server that goes meanwhile does not end the test. */
    struct Connection
    {
        explicit Connection (const juce::String& name)
        {
            display = XOpenDisplay (name.toRawUTF8());
            if (display != nullptr)
            {
                // After a lost connection Xlib would normally call exit(). This handler returns
                // instead and marks the object, so ok() turns false. It keeps the address of this
                // object, which therefore must not be copied or moved.
                XSetIOErrorExitHandler (display, [] (Display*, void* self) { static_cast<Connection*> (self)->lost = true; },
                                        this);
                // A window may vanish between being listed and being asked about, and Xlib's
                // default handler ends the process on such an error. The handler is shared by the
                // whole process, so the previous one is kept and put back by the destructor.
                previous = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
            }
        }

        ~Connection()
        {
            if (display != nullptr)
            {
                XSetErrorHandler (previous);
                if (! lost)
                    XCloseDisplay (display);
            }
        }

        bool ok() const { return display != nullptr && ! lost; }
        // False means the atom is created when the server does not know it yet.
        Atom atom (const char* name) const { return XInternAtom (display, name, False); }

        Display* display = nullptr;
        bool lost = false;
        XErrorHandler previous = nullptr;
    };

    // Adds all descendants of the window, each parent before its own children, but not the window
    // itself. A window that has gone meanwhile is skipped with its subtree.
    void collect (Connection& c, Window window, std::vector<Window>& all)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (c.display, window, &root, &parent, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count; ++i)
        {
            all.push_back (children[i]);
            collect (c, children[i], all);
        }
        if (children != nullptr)
            XFree (children);
    }

    // The tray selection is named per screen: screen 0 gives "_NET_SYSTEM_TRAY_S0".
    juce::String selectionName (Connection& c)
    {
        return "_NET_SYSTEM_TRAY_S" + juce::String (DefaultScreen (c.display));
    }
} // namespace

// An early return leaves display empty, so isRunning() is false and no window manager is started.
PrivateDesktop::PrivateDesktop (int width, int height, bool withWindowManager, const juce::File& logFolder)
    : logs (logFolder)
{
    int fds[2];
    if (::pipe (fds) != 0)
        return;

    const auto size = std::to_string (width) + "x" + std::to_string (height) + "x24";
    // The child gets the pipe's write end as descriptor 3. This process closes its own copy right
    // afterwards; otherwise the read end would never report end of file if Xvfb died early.
    server = std::make_unique<SpawnedProcess> (
        std::vector<std::string> { "Xvfb", "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp" },
        std::map<std::string, std::string>(), logs.getChildFile ("xvfb.txt"), fds[1]);
    ::close (fds[1]);

    // Xvfb writes the number of the display it took, once it accepts clients.
    std::string number;
    pollfd entry { fds[0], POLLIN, 0 };
    // Up to 20 s in all, in slices of 200 ms so the deadline is looked at regularly.
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (juce::Time::getMillisecondCounter() < end && ::poll (&entry, 1, 200) >= 0)
    {
        char c = 0;
        // A hang-up counts as readable too, so the read below sees end of file at once instead of
        // waiting out the deadline.
        if ((entry.revents & (POLLIN | POLLHUP)) == 0)
            continue;
        // Read byte by byte up to the newline: "99\n" gives number "99" and display ":99". End of
        // file or a read error also ends the loop.
        if (::read (fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close (fds[0]);
    if (number.empty())
        return;
    display = ":" + juce::String (number);

    if (withWindowManager)
    {
        windowManager = std::make_unique<SpawnedProcess> (std::vector<std::string> { "openbox", "--sm-disable" },
                                                          std::map<std::string, std::string> { { "DISPLAY", display.toStdString() } },
                                                          logs.getChildFile ("openbox.txt"));
        // openbox is ready when it owns the window manager selection and has published the work area (its last
        // step): a window mapped before that is taken over as it is, not managed from its first map.
        windowManagerReady = waitUntil ([this]
                   {
                       // A new connection for each attempt, closed again before the next one.
                       Connection c (display);
                       if (! c.ok() || XGetSelectionOwner (c.display, c.atom ("WM_S0")) == None)
                           return false;
                       Atom type = None;
                       int format = 0;
                       unsigned long items = 0, remaining = 0;
                       unsigned char* data = nullptr;
                       // Asks for four values, the work area of one desktop. With several desktops
                       // the property is longer, but items is still 4 and the rest is counted in
                       // remaining.
                       const bool published = XGetWindowProperty (c.display, DefaultRootWindow (c.display),
                                                                  c.atom ("_NET_WORKAREA"), 0, 4, False, XA_CARDINAL,
                                                                  &type, &format, &items, &remaining, &data)
                                                  == Success
                                              && items == 4;
                       if (data != nullptr)
                           XFree (data);
                       return published;
                   },
                   60000);
    }
}

// The tray host and window manager are killed by their destructors while the server still runs.
// The server gets SIGTERM and 5 s to clean up after itself; the final reset kills it if it is
// still there.
PrivateDesktop::~PrivateDesktop()
{
    trayHost.reset();
    windowManager.reset();
    if (server != nullptr)
    {
        server->signal (SIGTERM);
        server->waitForExit (5000);
    }
    server.reset();
}

bool PrivateDesktop::startTrayHost (TrayHost host)
{
    // A selection has one owner at a time, so the old host must be gone first; otherwise the wait
    // at the end could be satisfied by the old one.
    stopTrayHost();
    // HOME points at the log folder, so per-user files that the host looks up through HOME are not
    // those of the person running the tests.
    const std::map<std::string, std::string> variables { { "DISPLAY", display.toStdString() },
                                                         { "HOME", logs.getFullPathName().toStdString() } };
    if (host == TrayHost::trayer)
        trayHost = std::make_unique<SpawnedProcess> (
            std::vector<std::string> { "trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                       "--height", "24", "--SetDockType", "true", "--transparent", "false" },
            variables, logs.getChildFile ("trayer.txt"));
    else
        trayHost = std::make_unique<SpawnedProcess> (
            std::vector<std::string> { "tint2", "-c", "/etc/xdg/tint2/tint2rc" }, variables,
            logs.getChildFile ("tint2.txt"));

    return waitUntil ([this] { return hasTray(); }, 20000);
}

void PrivateDesktop::stopTrayHost()
{
    if (trayHost != nullptr)
    {
        trayHost->signal (SIGTERM);
        trayHost->waitForExit (5000);
        trayHost.reset();
    }
    // The server gives up the selection when its owner's connection closes, which can come
    // slightly after the process ends. Without a tray, or without a server, this returns at once.
    waitUntil ([this] { return ! hasTray(); }, 5000);
}

// False both when no tray owns the selection and when the server cannot be reached.
bool PrivateDesktop::hasTray() const
{
    Connection c (display);
    return c.ok() && XGetSelectionOwner (c.display, c.atom (selectionName (c).toRawUTF8())) != None;
}

// The display name is kept, so later queries try to connect, fail and return their empty results.
// isRunning() is false from here on because server is null.
void PrivateDesktop::killServer()
{
    if (server != nullptr)
    {
        server->signal (SIGKILL);
        server->waitForExit (5000);
        server.reset();
    }
}

// Looks through the whole window tree, not just the root's children, because a window manager may
// have put a program's window inside a frame. Each fact is asked for separately; one that cannot
// be read keeps its default in WindowInfo.
std::vector<PrivateDesktop::WindowInfo> PrivateDesktop::findWindows (const juce::String& windowClass,
                                                                    const juce::String& instance) const
{
    std::vector<WindowInfo> found;
    Connection c (display);
    if (! c.ok())
        return found;

    const Window root = DefaultRootWindow (c.display);
    std::vector<Window> all;
    collect (c, root, all);

    for (const auto window : all)
    {
        XClassHint hint {};
        if (XGetClassHint (c.display, window, &hint) == 0)
            continue;
        const bool matches = windowClass == juce::String (hint.res_class)
                             && (instance.isEmpty() || instance == juce::String (hint.res_name));
        // Xlib allocates the two names separately and the caller frees both. The comparison above
        // has finished with them by now.
        XFree (hint.res_name);
        XFree (hint.res_class);
        if (! matches)
            continue;

        WindowInfo info;
        info.id = window;
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, remaining = 0;
            unsigned char* data = nullptr;
            // WM_NAME in whatever text type the program chose (UTF8_STRING for the framework's windows).
            if (XGetWindowProperty (c.display, window, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format,
                                    &items, &remaining, &data) == Success && data != nullptr)
            {
                // For text of 8 bits per character items is the length in bytes. The request is
                // limited to 256 units of 4 bytes, so a title is cut after 1024 bytes.
                info.title = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) items);
                XFree (data);
            }
        }
        Window r = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (c.display, window, &r, &parent, &children, &count) != 0 && children != nullptr)
            XFree (children);
        info.parent = parent;
        // False for a window inside a window manager's frame, true for one placed directly on the
        // screen.
        info.parentIsRoot = parent == root;

        XWindowAttributes attributes {};
        if (XGetWindowAttributes (c.display, window, &attributes) != 0)
        {
            int x = 0, y = 0;
            Window child = 0;
            // The position in the attributes is relative to the parent, possibly a frame, so the
            // window's own origin is translated to root coordinates.
            XTranslateCoordinates (c.display, window, root, 0, 0, &x, &y, &child);
            info.bounds = { x, y, attributes.width, attributes.height };
            // Viewable means mapped with all ancestors mapped too; it says nothing about being
            // covered by other windows.
            info.viewable = attributes.map_state == IsViewable;
            info.depth = attributes.depth;
        }

        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        const Atom wmState = c.atom ("WM_STATE");
        if (XGetWindowProperty (c.display, window, wmState, 0, 2, False, wmState, &type, &format, &items, &remaining,
                                &data) == Success && data != nullptr)
        {
            // Xlib hands out 32-bit property values as an array of long, also where long has 64
            // bits, so the value must be read as a long. The first one is the state.
            if (items > 0 && format == 32)
                info.wmState = (int) *reinterpret_cast<long*> (data);
            XFree (data);
        }
        found.push_back (info);
    }
    return found;
}

// Follows the tray selection to its owner window, reads the visual ID stored there and looks up
// that visual's depth, for example 32 for a visual with an alpha channel. Any step that fails
// gives 0.
int PrivateDesktop::trayVisualDepth() const
{
    Connection c (display);
    if (! c.ok())
        return 0;
    const auto owner = XGetSelectionOwner (c.display, c.atom (selectionName (c).toRawUTF8()));
    if (owner == None)
        return 0;

    int depth = 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (c.display, owner, c.atom ("_NET_SYSTEM_TRAY_VISUAL"), 0, 1, False, XA_VISUALID, &type,
                            &format, &items, &remaining, &data) == Success && data != nullptr)
    {
        XVisualInfo wanted {};
        wanted.visualid = (VisualID) *reinterpret_cast<unsigned long*> (data);
        int count = 0;
        if (auto* infos = XGetVisualInfo (c.display, VisualIDMask, &wanted, &count))
        {
            if (count > 0)
                depth = infos[0].depth;
            XFree (infos);
        }
        XFree (data);
    }
    return depth;
}

void PrivateDesktop::sendClose (unsigned long window) const
{
    Connection c (display);
    if (! c.ok())
        return;
    // WM_PROTOCOLS carries the wanted protocol in its first value and a timestamp in the second.
    // The program decides itself how to react, so the window may still exist when this returns.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = c.atom ("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) c.atom ("WM_DELETE_WINDOW");
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (c.display, window, False, NoEventMask, &event);
    // Waits until the server has handled the request, so an error for a window that has gone
    // arrives while the Connection's ignoring handler is still installed.
    XSync (c.display, False);
}

// Sends the events straight to the window without moving the pointer, so it works on a covered
// window too. A 24x24 window at (1000, 0) gets (12, 12) as its own position and (1012, 12) on the
// root.
void PrivateDesktop::click (unsigned long window, int button) const
{
    Connection c (display);
    if (! c.ok())
        return;
    XWindowAttributes attributes {};
    XGetWindowAttributes (c.display, window, &attributes);
    const Window root = DefaultRootWindow (c.display);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (c.display, window, root, attributes.width / 2, attributes.height / 2, &x, &y, &child);

    for (const int type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.window = window;
        event.xbutton.root = root;
        event.xbutton.x = attributes.width / 2;
        event.xbutton.y = attributes.height / 2;
        event.xbutton.x_root = x;
        event.xbutton.y_root = y;
        event.xbutton.button = (unsigned int) button;
        event.xbutton.same_screen = True;
        event.xbutton.time = CurrentTime;
        // With propagation off, the event reaches only clients that selected this kind of event on
        // the window itself; ancestors do not see it.
        XSendEvent (c.display, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XSync (c.display, False);
}

bool PrivateDesktop::movePointer (juce::Point<int> where) const
{
    juce::ChildProcess move;
    // The command goes through env because the child process would otherwise inherit this
    // process's DISPLAY. The exit code is asked for only after xdotool has ended within 10 s;
    // failing to start or running longer gives false.
    return move.start (juce::StringArray { "env", "DISPLAY=" + display, "xdotool", "mousemove", "--sync",
                                           juce::String (where.x), juce::String (where.y) })
           && move.waitForProcessToFinish (10000) && move.getExitCode() == 0;
}

} // namespace vlp::test

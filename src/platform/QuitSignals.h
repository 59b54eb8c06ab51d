#pragma once

#include <functional>

namespace vlp
{

/**
    Turns the system's requests to end the program (SIGTERM at log-out or from kill, SIGINT from a terminal,
    SIGHUP when the terminal or the session that started it ends) into
    one call on the message thread, so that the program ends through its own orderly way out and saves everything.
    The signal handler only writes a byte into a pipe; a small thread reads it and posts the call. A request while
    one is still on its way is merged with it.
*/
class QuitSignals
{
public:
    /** Installs the handlers for SIGTERM, SIGINT and SIGHUP; onRequest then runs on the message thread for each request.
        Installing again replaces the callback. Returns false when the pipe or the handlers could not be set up. */
    static bool install (std::function<void()> onRequest);

    /** Puts the previous handlers back and drops requests that have not reached the message thread yet. */
    static void remove();

    QuitSignals() = delete;
};

} // namespace vlp

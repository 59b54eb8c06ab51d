#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vlp
{

/** The size the log keeps from earlier runs: a longer log is cut at start-up. */
constexpr juce::int64 kMaxInitialLogBytes = 524288;

/** "vellora.log" in the application-data folder. */
juce::File getLogFile();

/**
    Cuts a log longer than maxBytes to the whole lines among its last maxBytes: everything before the first line
    that starts inside that tail goes (a line that starts exactly at the tail's start is whole and stays). A tail
    without any line start leaves an empty log. Written through a temporary file that replaces the log, so a
    failure keeps the old log. Returns false when the log could not be cut.
*/
bool trimLogFile (const juce::File& file, juce::int64 maxBytes);

/** Cuts the log, then opens the framework's file logger on it with its banner (the welcome line, then the start
    time). The file logger itself does not cut again. A log that cannot be written still gives a logger. Where
    something else than a regular file lies at the name (a pipe, a device, a socket, a folder), the log is looked
    at without waiting on it and skipped: nullptr, with a line on stderr (log lines then go to stderr). */
std::unique_ptr<juce::FileLogger> openLog (const juce::File& file, const juce::String& welcome);

} // namespace vlp

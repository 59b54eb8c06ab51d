#pragma once

#include <thread>

namespace vlp::ui
{

/**
    The framework reads every font file of the system (each one opened with FreeType) the first time any text is
    measured or drawn; with a few hundred fonts that takes a noticeable part of the start. This reads the list on a
    thread of its own while the start does other work.

    The framework's font list is not guarded: between the construction and wait() the calling thread must neither
    measure nor draw text. wait() (or the destructor) hands the finished list to the calling thread.
*/
class FontListWarmUp
{
public:
    FontListWarmUp();
    ~FontListWarmUp();

    /** Returns once the list has been read; the list may be used from then on. */
    void wait();

private:
    std::thread reader;

    FontListWarmUp (const FontListWarmUp&) = delete;
    FontListWarmUp& operator= (const FontListWarmUp&) = delete;
};

} // namespace vlp::ui

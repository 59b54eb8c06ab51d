#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

namespace vlp
{

/**
    Hands whole values (a parameter set, a noise profile) from one writer thread to one reader
    thread without either of them ever waiting.

    Three slots: the writer fills its own slot and swaps it into the shared state word; the
    reader swaps its slot out for the newest published one when the fresh flag is set. The
    writer index, the reader index and the index inside the state are always a permutation of
    0, 1, 2, so no slot is ever touched by both threads at once.

    Exactly one writer thread and one reader thread per instance.
*/
template <typename T> class TripleBuffer
{
public:
    static_assert (std::is_nothrow_copy_assignable_v<T>, "slots are copied on the audio thread's partner");

    /** What a read delivers: the reader's current slot, and whether it is newer than the last read's. */
    struct ReadResult
    {
        const T& value;
        bool changed;
    };

    /** All three slots start with `initial`. */
    explicit TripleBuffer (const T& initial = T{}) : slots{{initial, initial, initial}} {}

    /** Writer thread: publishes a copy of value; never blocks. */
    void write (const T& value) noexcept
    {
        slots[(std::size_t)writerIndex] = value;
        // The exchange is sequentially consistent: the slot copy above is complete before the
        // index becomes visible (release), and the slot handed back is no longer read (acquire).
        writerIndex = (std::int32_t) (state.exchange (writerIndex | kFresh) & kIndexMask);
    }

    /** Reader thread: takes the newest published value when there is one; never blocks. */
    ReadResult read() noexcept
    {
        if ((state.load (std::memory_order_acquire) & kFresh) == 0)
            return {slots[(std::size_t)readerIndex], false};

        readerIndex = (std::int32_t) (state.exchange (readerIndex) & kIndexMask);
        return {slots[(std::size_t)readerIndex], true};
    }

    /** Reader thread: the slot the last read delivered. */
    const T& current() const noexcept { return slots[(std::size_t)readerIndex]; }

private:
    static constexpr std::int32_t kIndexMask = 3;
    static constexpr std::int32_t kFresh = 4;

    std::array<T, 3> slots;
    std::atomic<std::int32_t> state{1}; // newest published slot, plus kFresh while untaken
    std::int32_t writerIndex = 0;       // writer thread only
    std::int32_t readerIndex = 2;       // reader thread only

    TripleBuffer (const TripleBuffer&) = delete;
    TripleBuffer& operator= (const TripleBuffer&) = delete;
};

} // namespace vlp

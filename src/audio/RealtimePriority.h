#pragma once

namespace vlp
{

/** What a request for real-time priority got. */
enum class RealtimeGrant
{
    none,        // the thread keeps its normal priority
    realtimeKit, // the desktop's RealtimeKit service raised it
    schedFifo    // the process's own limits allowed SCHED_FIFO
};

/**
    Raises the calling thread to real-time scheduling the way desktop audio clients do: first through the
    RealtimeKit service on the system bus (within the limits it announces), else with SCHED_FIFO where the
    process's limits allow it. Failing both it changes nothing and says nothing. Blocks for at most a second.
*/
RealtimeGrant raiseThreadToRealtime (int priority);

/** Whether the sound-server streams ask for real-time priority (on unless switched off, for comparisons). */
bool areRealtimeRequestsEnabled() noexcept;
void setRealtimeRequestsEnabled (bool shouldAsk) noexcept;

} // namespace vlp

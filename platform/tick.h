// Millisecond tick counter and sleep, standing in for the 32-bit system tick count.
#pragma once
#include <cstdint>

// Milliseconds of CLOCK_MONOTONIC truncated to 32 bits, plus a test offset: the
// counter wraps after about 49.7 days, so ticks are compared by subtraction.
uint32_t TickCount();

// Elapsed milliseconds since start, as the signed 32-bit difference: stays right
// across the counter's wrap-around.
inline int32_t TicksSince(uint32_t start) { return static_cast<int32_t>(TickCount() - start); }

void SleepMs(uint32_t ms);

// Tests move the counter close to its wrap-around with this.
void SetTickOffsetForTest(uint32_t offset);

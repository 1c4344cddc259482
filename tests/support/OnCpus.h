#pragma once

#include <gtest/gtest.h>

#include <sched.h>

// Holds the calling thread to the first CPUs of its mask while it lives, so
// a scan it runs sizes itself for that many CPUs.
class OnCpus {
public:
    explicit OnCpus(int n) {
        EXPECT_EQ(sched_getaffinity(0, sizeof(saved_), &saved_), 0);
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0; cpu < CPU_SETSIZE && n > 0; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &some);
                --n;
            }
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
    }
    ~OnCpus() { sched_setaffinity(0, sizeof(saved_), &saved_); }
    OnCpus(const OnCpus&) = delete;
    OnCpus& operator=(const OnCpus&) = delete;

private:
    cpu_set_t saved_;
};

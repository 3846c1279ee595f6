// cpu_time PID…: the CPU time each process has used so far, user and system together, in
// nanoseconds, one line a process ("-" for one that is gone). The process CPU clock counts
// every nanosecond the scheduler gave the process, where /proc/PID/stat only has clock ticks.
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long pid = std::strtol(argv[i], &end, 10);
        clockid_t clock{};
        timespec t{};
        if (end == argv[i] || *end != '\0' || pid <= 0 ||
            clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0 ||
            clock_gettime(clock, &t) != 0) {
            std::puts("-");
            continue;
        }
        std::printf("%lld\n", static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
    }
    return 0;
}
